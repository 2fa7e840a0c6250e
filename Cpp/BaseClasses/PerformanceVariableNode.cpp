/*
 * Turns one reward variable's declared dependencies into workers and impulse nodes, then sums what
 * they accumulate into the node's value and square. Initialize and the Add calls record the
 * submodel names, state variables and impulse functions the variable depends on. FixReferences
 * binds the top model and counts one worker per combination of matching submodels, and one impulse
 * node per combination for each function; the group, create and fix steps read those counts, so
 * they must run after it. Each firing goes through Accumulate, and EndAccumulate closes the
 * replication. Actions reach the node through per-node tables indexed by its id, and WindowChanged
 * lowers a reward model's watch whenever the state or window moves.
 */
#include "Cpp/BaseClasses/PerformanceVariableNode.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "Cpp/BaseClasses/BaseActionClass.h"
#include "Cpp/BaseClasses/BaseGroupClass.h"
#include "Cpp/BaseClasses/BaseModelClass.h"
#include "Cpp/BaseClasses/ErrorReporting.h"
#include "Cpp/BaseClasses/KorvanAssert.h"
#include "Cpp/BaseClasses/List.h"

// Initialize takes each node's id from here, and actions index their per-node tables by it
// (pvRateSets, pvImpulseSets, pvImpulseTables).
int PerformanceVariableNode::the_id = 0;

namespace {

// A null text is copied as an empty string. The copy comes from strdup, so the destructor and the
// re-initialising code release it with free rather than delete.
char* CopyString(const char* text) {
  char* copy = strdup(text != nullptr ? text : "");
  if (copy == nullptr) MemoryAllocationError();
  return copy;
}

template <class T>
T* NewArray(int n) {
  // The trailing parentheses value-initialise the entries, so pointer tables start null and
  // counters start at zero. A count of zero or less still allocates one entry: NewArray<int>(0)
  // returns one zero int, never null.
  T* array = new (std::nothrow) T[n > 0 ? n : 1]();
  if (array == nullptr) MemoryAllocationError();
  return array;
}

// Grows a pointer or value array from room to newRoom entries, keeping the
// first used ones.
template <class T>
void GrowArray(T** array, int used, int* room, int newRoom) {
  // Pointer entries move shallowly, so strings owned by the old array pass to the new one without
  // being copied. newRoom must be at least used; callers pass 2*room+1, giving 0→1→3→7.
  T* grown = NewArray<T>(newRoom);
  for (int i = 0; i < used; i++) grown[i] = (*array)[i];
  delete[] *array;
  *array = grown;
  *room = newRoom;
}

// A linear strcmp scan: the first count entries must all be non-null.
bool NameIn(char** names, int count, const char* name) {
  for (int i = 0; i < count; i++) {
    if (std::strcmp(names[i], name) == 0) return true;
  }
  return false;
}

// Number of submodels of top named name.
int CountModels(BaseModelClass* top, const char* name) {
  List<BaseModelClass> found;
  // listModels fills found with the submodels of top that carry this name; none gives 0.
  top->listModels(name, &found);
  return found.getNumItems();
}

// Binary search in a frozen set, membership test in a building one.
bool SetHolds(const FastSet& set, int value) {
  // The binary search relies on a frozen set being sorted ascending. The cast only lets the
  // indexing operator run on the const set; nothing is written.
  if (!set.frozen()) return set.find(value);
  FastSet& frozen = const_cast<FastSet&>(set);
  int low = 0;
  int high = frozen.size() - 1;
  while (low <= high) {
    // Taking half the gap keeps mid from overflowing int for large bounds.
    int mid = low + (high - low) / 2;
    int v = frozen[mid];
    if (v == value) return true;
    if (v < value) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return false;
}

// The members of an action that synchronises others, or none.
int SyncMembers(BaseActionClass* action, BaseGroupClass*** members) {
  if (!action->isSync()) return 0;
  // A synchronising action that is not a group yields no members, and *members is left untouched.
  BaseGroupClass* group = dynamic_cast<BaseGroupClass*>(action);
  if (group == nullptr) return 0;
  *members = group->members;
  return group->getNumMembers();
}

// Gives each of count groups one model per dependency name in names: the
// combinations of the named submodels, the first name varying slowest.
// A name equal to fixedName (when not null) is given fixedModel in every
// group and takes no part in the combinations.
// Returns false (after assigning nothing more) when a name matches no
// submodel; *missing is then that name.
bool AssignCombinations(BaseModelClass* top, char** names, int numNames, ModelGroupClass* groups,
                        int count, const char** missing, const char* fixedName = nullptr,
                        BaseModelClass* fixedModel = nullptr) {
  // Trace: names A (a0,a1) and B (b0,b1,b2) over count 6. For A, n=6/2=3, so groups 0–2 get a0 and
  // 3–5 get a1. For B, n=3/3=1, so the groups cycle b0,b1,b2,b0,b1,b2, giving (a0,b0) through
  // (a1,b2).
  for (int j = 0; j < count; j++) groups[j].CreateModelList(numNames);
  int n = count;
  for (int d = 0; d < numNames; d++) {
    // The fixed name does not divide n, so the other names share out count exactly as if it were
    // absent.
    if (fixedName != nullptr && std::strcmp(names[d], fixedName) == 0) {
      for (int j = 0; j < count; j++) groups[j].SetModel(d, fixedModel);
      continue;
    }
    List<BaseModelClass> found;
    top->listModels(names[d], &found);
    int numFound = found.getNumItems();
    if (numFound == 0) {
      *missing = names[d];
      return false;
    }
    // n becomes the run length of one model for this name, which is the product of the counts of
    // the later names.
    n /= numFound;
    if (n < 1) n = 1;  // fewer groups than combinations: never divide by zero
    int index = -1;
    for (int j = 0; j < count; j++) {
      // index moves on at the start of each run and wraps, so the pattern repeats once the groups
      // outnumber this name's submodels.
      if (j % n == 0) index = (index + 1) % numFound;
      groups[j].SetModel(d, found[index]);
    }
  }
  return true;
}

}  // namespace

// Owned strings come from strdup and are released with free; arrays are released with delete[].
// Only the worker array is deleted here, because the workers belong to the subclass.
PerformanceVariableNode::~PerformanceVariableNode() {
  delete[] varDependencies;
  delete[] modelGroups;
  for (int i = 0; i < numModelDependencies; i++) free(modelDependencies[i]);
  delete[] modelDependencies;
  FreeImpulseTables();
  delete[] affectingActions;
  delete[] workers;
  free(name);
  delete[] startTimes;
  delete[] stopTimes;
}

void PerformanceVariableNode::FreeImpulseTables() {
  // impulseNodes[f] is still null until CreateImpulseWorkerLists runs, hence the test. Each
  // definition handed to AddImpulse is owned and deleted here.
  for (int f = 0; f < numImpulses; f++) {
    if (impulseNodes[f] != nullptr) {
      for (int k = 0; k < numImpulseNodes[f]; k++) delete impulseNodes[f][k];
      delete[] impulseNodes[f];
    }
    delete[] impulseModelGroups[f];
    for (int m = 0; m < numImpulseModelNames[f]; m++) free(impulseModelNames[f][m]);
    delete[] impulseModelNames[f];
    delete impulseDefinitions[f];
  }
  delete[] impulseDefinitions;
  delete[] impulseNodes;
  delete[] numImpulseNodes;
  delete[] impulseModelGroups;
  delete[] impulseModelNames;
  delete[] numImpulseModelNames;
  delete[] impulseModelNameRoom;
  delete[] impulseActionPairs;
  // Nulling the pointers and zeroing the counts lets Initialize call this again, and the
  // destructor after it, without a double delete.
  impulseDefinitions = nullptr;
  impulseNodes = nullptr;
  numImpulseNodes = nullptr;
  impulseModelGroups = nullptr;
  impulseModelNames = nullptr;
  numImpulseModelNames = nullptr;
  impulseModelNameRoom = nullptr;
  impulseActionPairs = nullptr;
  numImpulses = 0;
  impulseRoom = 0;
}

// Ends the observation: the accumulators and state return to not started, and every worker and
// impulse node is cleared.
void PerformanceVariableNode::Reset() {
  value = 0.0;
  square = 0.0;
  accumulationState = PV_NOT_STARTED;
  for (int i = 0; i < numWorkers; i++) workers[i]->Reset();
  impulseValue = 0.0;
  impulseSquare = 0.0;
  for (int f = 0; f < numImpulses; f++) {
    for (int k = 0; k < numImpulseNodes[f]; k++) impulseNodes[f][k]->ResetImpulse();
  }
  // Only a steady-state node slides its window. For example, start 0, stop 10 and interval 10
  // become start 10, stop 20.
  if (steadyState == 1) {
    start = stop;
    stop = stop + interval;
    // The workers and impulse nodes were given the node's window (see
    // FixWorkerList and FixImpulseWorkerLists) and bound their
    // accumulation by it: they move on with it.
    for (int i = 0; i < numWorkers; i++) {
      workers[i]->start = start;
      workers[i]->stop = stop;
    }
    for (int f = 0; f < numImpulses; f++) {
      for (int k = 0; k < numImpulseNodes[f]; k++) {
        impulseNodes[f][k]->start = start;
        impulseNodes[f][k]->stop = stop;
      }
    }
  }
  // Lowers the watch so the next walk of the reward model looks at this node again.
  WindowChanged();
}

void PerformanceVariableNode::Initialize(const char* pvName, RewardType type, int numTimes,
                                         const double* starts, const double* stops,
                                         int timeIndex, int numImpulseFunctions,
                                         int numModelDeps, int numVariableDeps) {
  // Each call takes a fresh id, so re-initialising a node also gives it a new id.
  id = the_id++;
  rewardType = type;
  InitializeTimeArrays(numTimes, starts, stops);
  // A time index outside the time points selects no window rather than
  // reading past the arrays.
  if (timeIndex >= 0 && timeIndex < numTimePoints) {
    start = startTimes[timeIndex];
    stop = stopTimes[timeIndex];
    interval = stop - start;
  }
  // Called even when no window was selected, so a watching reward model always rescans.
  WindowChanged();
  free(name);
  name = CopyString(pvName);

  delete[] varDependencies;
  // Negative counts are treated as zero, leaving the array null until the first Add call grows it.
  varDependencyRoom = numVariableDeps > 0 ? numVariableDeps : 0;
  varDependencies = varDependencyRoom > 0 ? new VarModelPairClass[varDependencyRoom] : nullptr;
  numVarDependencies = 0;

  for (int i = 0; i < numModelDependencies; i++) free(modelDependencies[i]);
  delete[] modelDependencies;
  modelDependencyRoom = numModelDeps > 0 ? numModelDeps : 0;
  modelDependencies = modelDependencyRoom > 0 ? NewArray<char*>(modelDependencyRoom) : nullptr;
  numModelDependencies = 0;

  // The old impulse tables go first. New zeroed ones are made only when functions are announced;
  // otherwise they stay null with numImpulses 0.
  FreeImpulseTables();
  if (numImpulseFunctions > 0) {
    impulseRoom = numImpulseFunctions;
    impulseDefinitions = NewArray<ImpulseNodeClass*>(impulseRoom);
    impulseNodes = NewArray<ImpulseNodeClass**>(impulseRoom);
    numImpulseNodes = NewArray<int>(impulseRoom);
    impulseModelGroups = NewArray<ModelGroupClass*>(impulseRoom);
    impulseModelNames = NewArray<char**>(impulseRoom);
    numImpulseModelNames = NewArray<int>(impulseRoom);
    impulseModelNameRoom = NewArray<int>(impulseRoom);
    impulseActionPairs = new ActionModelPairClass[impulseRoom];
  }
}

// starts and stops must each hold n values. n of zero or less leaves both arrays null, so
// GetStartTime must not be called then.
void PerformanceVariableNode::InitializeTimeArrays(int n, const double* starts,
                                                   const double* stops) {
  delete[] startTimes;
  delete[] stopTimes;
  startTimes = nullptr;
  stopTimes = nullptr;
  numTimePoints = n > 0 ? n : 0;
  if (numTimePoints == 0) return;
  startTimes = NewArray<double>(numTimePoints);
  stopTimes = NewArray<double>(numTimePoints);
  for (int i = 0; i < numTimePoints; i++) {
    startTimes[i] = starts[i];
    stopTimes[i] = stops[i];
  }
}

// Every call adds a pair, repeats included, but the submodel name counts once as a model
// dependency.
void PerformanceVariableNode::AddVariableDependency(const char* svName, const char* modelName) {
  if (numVarDependencies >= varDependencyRoom) {
    // More dependencies than Initialize was told of: grow instead of writing
    // past the array. The pairs own strings, so they move by re-setting.
    KORVAN_ASSERT(varDependencyRoom >= 0 && varDependencyRoom < INT_MAX / 2);
    // Growth is 2r+1, so 0→1→3→7. The assert keeps that sum within int.
    int newRoom = 2 * varDependencyRoom + 1;
    VarModelPairClass* grown = new VarModelPairClass[newRoom];
    for (int i = 0; i < numVarDependencies; i++) {
      grown[i].SetPair(varDependencies[i].GetSVName(), varDependencies[i].GetModelName());
    }
    delete[] varDependencies;
    varDependencies = grown;
    varDependencyRoom = newRoom;
  }
  varDependencies[numVarDependencies++].SetPair(svName, modelName);
  AddModelDependency(modelName);
}

void PerformanceVariableNode::AddModelDependency(const char* modelName) {
  // Deduplicating means each name multiplies the worker count only once: adding "A" twice leaves
  // one entry.
  if (IsDependentOnModel(modelName)) return;
  if (numModelDependencies >= modelDependencyRoom) {
    GrowArray(&modelDependencies, numModelDependencies, &modelDependencyRoom,
              2 * modelDependencyRoom + 1);
  }
  modelDependencies[numModelDependencies++] = CopyString(modelName);
}

bool PerformanceVariableNode::IsDependentOnModel(const char* modelName) const {
  return NameIn(modelDependencies, numModelDependencies, modelName);
}

void PerformanceVariableNode::AddImpulse(const char* actionName, const char* modelName,
                                         ImpulseNodeClass* impulse) {
  int f = GetImpulseNumber(impulse);
  if (f < 0) {
    // This table does not grow: new functions must fit in the room that Initialize made.
    KORVAN_ASSERT(numImpulses < impulseRoom);
    f = numImpulses++;
    impulseDefinitions[f] = impulse;
    impulseModelNameRoom[f] = impulse->numModelNames > 0 ? impulse->numModelNames : 0;
    impulseModelNames[f] =
        impulseModelNameRoom[f] > 0 ? NewArray<char*>(impulseModelNameRoom[f]) : nullptr;
    numImpulseModelNames[f] = 0;
  }
  // The pair is overwritten on every call, so the last registration of a function decides its
  // triggering action.
  impulseActionPairs[f].SetPair(actionName, modelName);
  // The triggering submodel also becomes a model dependency of the function, so the node count
  // does not multiply by it twice.
  AddImpulseModelDependency(modelName, impulse);
}

void PerformanceVariableNode::AddImpulseModelDependency(const char* modelName,
                                                        ImpulseNodeClass* impulse) {
  int f = GetImpulseNumber(impulse);
  if (f < 0) {
    std::cerr << "Model Dependency requested on undefined impulse."
              << "  Check code generator.  Error code GP0001.\n";
    std::cerr.flush();
    // A generator fault: the process must not end as if it had succeeded.
    std::exit(1);
  }
  AddImpulseModelDependency(modelName, f);
}

void PerformanceVariableNode::AddImpulseModelDependency(const char* modelName, int i) {
  KORVAN_ASSERT(i >= 0 && i < numImpulses);
  // Deduplicated per function; the array for function i grows the same 2r+1 way.
  if (IsDependentOnImpulseModel(modelName, i)) return;
  if (numImpulseModelNames[i] >= impulseModelNameRoom[i]) {
    GrowArray(&impulseModelNames[i], numImpulseModelNames[i], &impulseModelNameRoom[i],
              2 * impulseModelNameRoom[i] + 1);
  }
  impulseModelNames[i][numImpulseModelNames[i]++] = CopyString(modelName);
}

void PerformanceVariableNode::AddImpulseActionDependency(const char* actionName,
                                                         const char* modelName, int i) {
  KORVAN_ASSERT(i >= 0 && i < numImpulses);
  // Unlike AddImpulse, this replaces the pair without adding modelName as a model dependency of
  // the function.
  impulseActionPairs[i].SetPair(actionName, modelName);
}

bool PerformanceVariableNode::IsDependentOnImpulseModel(const char* modelName, int i) const {
  KORVAN_ASSERT(i >= 0 && i < numImpulses);
  return NameIn(impulseModelNames[i], numImpulseModelNames[i], modelName);
}

int PerformanceVariableNode::GetImpulseNumber(ImpulseNodeClass* impulse) const {
  // Matching is by pointer identity, so an equal but separate definition counts as unregistered.
  for (int f = 0; f < numImpulses; f++) {
    if (impulseDefinitions[f] == impulse) return f;
  }
  return -1;
}

void PerformanceVariableNode::FixReferences(BaseModelClass* top) {
  boundTop = top;
  if (modelSlot != nullptr) *modelSlot = top;
  // Both counts must be computed before the worker array is sized. The array starts zeroed, with
  // at least one entry, until the subclass's CreateWorkerList fills it.
  GetNumberOfWorkers();
  GetNumberOfImpulseWorkers();
  delete[] workers;
  workers = NewArray<PerformanceVariableWorker*>(numWorkers);
}

int PerformanceVariableNode::GetNumberOfWorkers() {
  BaseModelClass* top = boundTop;
  if (numModelDependencies == 0 || top == nullptr) {
    numWorkers = 0;
    return 0;
  }
  int product = 1;
  // Product of the submodel counts: A with 2 and B with 3 gives 6 workers. Any name that matches
  // nothing makes the product 0.
  for (int d = 0; d < numModelDependencies; d++) product *= CountModels(top, modelDependencies[d]);
  numWorkers = product;
  return numWorkers;
}

void PerformanceVariableNode::CreateModelGroupList() {
  delete[] modelGroups;
  // Sized from the numWorkers that FixReferences stored, so it must run after FixReferences.
  modelGroups = numWorkers > 0 ? new ModelGroupClass[numWorkers] : nullptr;
  BaseModelClass* top = boundTop;
  // A top model is required unless there are no dependencies.
  KORVAN_ASSERT(top != nullptr || numModelDependencies == 0);
  const char* missing = nullptr;
  if (!AssignCombinations(top, modelDependencies, numModelDependencies, modelGroups, numWorkers,
                          &missing)) {
    std::cerr << "Number of " << missing << "'s was " << 0 << ".  Model cannot be created.\n";
    if (top->name != nullptr) {
      std::cerr << "Model Name was: " << top->name << "\n.";
    } else {
      std::cerr << "Model Name was: NULL\n";
    }
    std::cerr.flush();
    // The model cannot be built: report it as the failure it is.
    std::exit(1);
  }
}

// Needs built groups and a filled worker array. Each worker receives the node's window, an indexed
// name and the node id, and its slot pointers receive its group's submodels in dependency order.
void PerformanceVariableNode::FixWorkerList() {
  for (int i = 0; i < numWorkers; i++) {
    PerformanceVariableWorker* w = workers[i];
    KORVAN_ASSERT(w != nullptr);
    w->start = start;
    w->stop = stop;
    w->DefineName(name, i);
    w->nodeId = id;
    // A worker with fewer slots than dependencies gets only the slots it has.
    int slots = w->numModelSlots < numModelDependencies ? w->numModelSlots : numModelDependencies;
    for (int j = 0; j < slots; j++) *w->modelSlots[j] = modelGroups[i].GetModel(j);
  }
}

void PerformanceVariableNode::AddPVWorkersToAction(BaseActionClass* action,
                                                   BaseModelClass* model) {
  for (int w = 0; w < numWorkers; w++) {
    // The action's rate set for this node collects the indices of the workers whose group contains
    // model.
    if (modelGroups[w].IsDependentOnModel(model)) action->pvRateSets[id].insert(w);
  }
}

// Per function, the product of the counts of its model names, times the count of the triggering
// submodel when that name is not already among them. Example: names {A:2} with trigger B:3 give 6
// nodes. An unbound node gets 0 for every function.
void PerformanceVariableNode::GetNumberOfImpulseWorkers() {
  BaseModelClass* top = boundTop;
  for (int f = 0; f < numImpulses; f++) {
    if (top == nullptr) {
      numImpulseNodes[f] = 0;
      continue;
    }
    int product = 1;
    for (int m = 0; m < numImpulseModelNames[f]; m++) {
      product *= CountModels(top, impulseModelNames[f][m]);
    }
    const char* actionModel = impulseActionPairs[f].GetModelName();
    if (actionModel != nullptr && !IsDependentOnImpulseModel(actionModel, f)) {
      product *= CountModels(top, actionModel);
    }
    numImpulseNodes[f] = product;
  }
}

// Splits each function's nodes into one block per triggering submodel and pins that submodel
// within its block. Example: 6 nodes and B with 3 submodels give blockSize 2, with nodes 0–1 on
// b0, 2–3 on b1 and 4–5 on b2.
void PerformanceVariableNode::CreateImpulseModelGroupList() {
  BaseModelClass* top = boundTop;
  for (int f = 0; f < numImpulses; f++) {
    delete[] impulseModelGroups[f];
    impulseModelGroups[f] = nullptr;
    int count = numImpulseNodes[f];
    if (count <= 0) continue;
    impulseModelGroups[f] = new ModelGroupClass[count];
    List<BaseModelClass> blocks;
    const char* actionModel = impulseActionPairs[f].GetModelName();
    if (actionModel != nullptr) top->listModels(actionModel, &blocks);
    int numBlocks = blocks.getNumItems() > 0 ? blocks.getNumItems() : 1;
    int blockSize = count / numBlocks;
    // Keeping blockSize at least 1 makes the loop advance when there are fewer nodes than blocks.
    if (blockSize < 1) blockSize = 1;
    for (int b = 0; b * blockSize < count; b++) {
      int first = b * blockSize;
      // The last block may be shorter than blockSize.
      int size = count - first < blockSize ? count - first : blockSize;
      const char* missing = nullptr;
      // Block b holds the impulse nodes triggered by the action of submodel
      // b (see FixImpulseWorkerLists): where the function names that
      // submodel's model, it observes that very submodel.
      const bool triggered = b < blocks.getNumItems();
      AssignCombinations(top, impulseModelNames[f], numImpulseModelNames[f],
                         impulseModelGroups[f] + first, size, &missing,
                         triggered ? actionModel : nullptr, triggered ? blocks[b] : nullptr);
    }
  }
}

void PerformanceVariableNode::CreateImpulseWorkerLists() {
  for (int f = 0; f < numImpulses; f++) {
    if (impulseNodes[f] != nullptr) {
      for (int k = 0; k < numImpulseNodes[f]; k++) delete impulseNodes[f][k];
      delete[] impulseNodes[f];
      impulseNodes[f] = nullptr;
    }
    if (numImpulseNodes[f] > 0) {
      // Each definition makes its own nodes. They are deleted one by one, then the array with
      // delete[].
      impulseNodes[f] = impulseDefinitions[f]->CreateImpulseNodes(numImpulseNodes[f]);
    }
  }
}

// Must follow both create steps. It repeats the block arithmetic of CreateImpulseModelGroupList,
// so node k lands in the block whose group was built for it.
void PerformanceVariableNode::FixImpulseWorkerLists() {
  BaseModelClass* top = boundTop;
  for (int f = 0; f < numImpulses; f++) {
    int count = numImpulseNodes[f];
    if (count <= 0 || impulseNodes[f] == nullptr) continue;
    List<BaseModelClass> blocks;
    const char* actionModel = impulseActionPairs[f].GetModelName();
    if (actionModel != nullptr) top->listModels(actionModel, &blocks);
    int numBlocks = blocks.getNumItems() > 0 ? blocks.getNumItems() : 1;
    int blockSize = count / numBlocks;
    if (blockSize < 1) blockSize = 1;
    for (int k = 0; k < count; k++) {
      ImpulseNodeClass* node = impulseNodes[f][k];
      KORVAN_ASSERT(node != nullptr);
      node->start = start;
      node->stop = stop;
      node->nodeId = id;
      node->DefineName(name, f, k);
      // Example: k=3 with blockSize 2 gives block 1. A node past the listed blocks, as when no
      // triggering model is named, gets a null model.
      int b = k / blockSize;
      node->model = b < blocks.getNumItems() ? blocks[b] : nullptr;
      ModelGroupClass& group = impulseModelGroups[f][k];
      int slots = node->numModelNames < group.GetNumModels() ? node->numModelNames
                                                             : group.GetNumModels();
      for (int j = 0; j < slots; j++) *node->modelSlots[j] = group.GetModel(j);
    }
  }
}

bool PerformanceVariableNode::ImpulseAffectedBy(BaseActionClass* action) const {
  // The action affects the node directly, or through any member of a synchronising group, checked
  // recursively down nested groups.
  if (SetHolds(action->AffectedNodesByImpulseReward, id)) return true;
  BaseGroupClass** members = nullptr;
  int numMembers = SyncMembers(action, &members);
  for (int m = 0; m < numMembers; m++) {
    if (ImpulseAffectedBy(members[m])) return true;
  }
  return false;
}

void PerformanceVariableNode::AccumulateStep(double now, double lastTime,
                                             BaseActionClass* lastFired) {
  CommonAccumulate(now, lastTime, lastFired);
  // The end is exclusive of equality: with stop 10, now 10 keeps accumulating and now 10.5
  // completes the node and totals it.
  if (now > stop) {
    accumulationState = PV_COMPLETED;
    TotalAccumulation();
  } else {
    accumulationState = PV_ACCUMULATING;
  }
}

void PerformanceVariableNode::CommonAccumulate(double now, double lastTime,
                                               BaseActionClass* action) {
  double sum = 0.0;
  for (int i = 0; i < numWorkers; i++) {
    workers[i]->Accumulate(now, lastTime);
    sum += workers[i]->value;
  }
  // One weight, from the first worker, scales the sum of all workers. Workers at 2 and 3 with
  // weight 0.5 add 2.5 to value and 12.5 to square. Instant-of-time rewards are added in
  // TotalAccumulation instead.
  if (rewardType != InstantOfTimeReward && numWorkers > 0) {
    double w = workers[0]->weight;
    value += sum * w;
    square += w * sum * sum;
  }
  // Without impulse functions no action can trigger an impulse of this node.
  if (numImpulses > 0 && action != nullptr) ImpulseAccumulate(now, lastTime, action);
}

void PerformanceVariableNode::ImpulseAccumulate(double now, double lastTime,
                                                BaseActionClass* action) {
  if (!ImpulseAffectedBy(action)) return;
  if (action->pvImpulseSets != nullptr && action->pvImpulseTables[id] != nullptr) {
    FastSet& functions = action->pvImpulseSets[id];
    // An unfrozen set contributes no functions. For each listed function f, the action's table
    // names which of its impulse nodes this action triggers, and only those accumulate.
    int numFunctions = functions.frozen() ? functions.size() : 0;
    for (int s = 0; s < numFunctions; s++) {
      int f = functions[s];
      int* list = action->pvImpulseTables[id][f];
      int length = action->pvImpulseCounts[id][f];
      for (int k = 0; k < length; k++) impulseNodes[f][list[k]]->Accumulate(now, lastTime);
    }
  }
  // The members' impulses only: the rate part of this step has been added
  // once already, and adding it again per member would count the same
  // stretch of time several times.
  BaseGroupClass** members = nullptr;
  int numMembers = SyncMembers(action, &members);
  for (int m = 0; m < numMembers; m++) ImpulseAccumulate(now, lastTime, members[m]);
}

// Instant-of-time workers are added here, once. Impulse squares are summed per node: node values 1
// and 2 give impulseValue 3 and impulseSquare 5.
void PerformanceVariableNode::TotalAccumulation() {
  if (rewardType == InstantOfTimeReward && numWorkers > 0) {
    double sum = 0.0;
    for (int i = 0; i < numWorkers; i++) sum += workers[i]->value;
    double w = workers[0]->weight;
    value += sum * w;
    square += w * sum * sum;
  }
  impulseValue = 0.0;
  impulseSquare = 0.0;
  for (int f = 0; f < numImpulses; f++) {
    for (int k = 0; k < numImpulseNodes[f]; k++) {
      double v = impulseNodes[f][k]->value;
      impulseValue += v;
      impulseSquare += v * v;
    }
  }
  value += impulseValue;
  square += impulseSquare;
}

void PerformanceVariableNode::EndAccumulate(double end, double lastTime,
                                            BaseActionClass* lastFired) {
  // A completed node returns at once, so its totals are never added twice.
  if (accumulationState == PV_COMPLETED) return;
  CommonAccumulate(end, lastTime, lastFired);
  // Every impulse node is closed at end, whatever action fired last.
  for (int f = 0; f < numImpulses; f++) {
    for (int k = 0; k < numImpulseNodes[f]; k++) impulseNodes[f][k]->EndAccumulate(end);
  }
  // end + 1.0 is end itself from 2^53 on: a stop reached by the end
  // completes the node there too, instead of leaving its observation unread.
  if (end + 1.0 > stop || end >= stop) {
    accumulationState = PV_COMPLETED;
    TotalAccumulation();
  } else {
    accumulationState = PV_ACCUMULATING;
  }
  WindowChanged();
}

void PerformanceVariableNode::UpdateAccumulate(double now) {
  // Changes state only, with no accumulation step, and totals the node when now has passed stop.
  if (now > stop) {
    accumulationState = PV_COMPLETED;
    TotalAccumulation();
  } else {
    accumulationState = PV_ACCUMULATING;
  }
  WindowChanged();
}

// Value and square are replaced, not added to, by the unweighted sums of the workers' current
// values and squares. The impulse part counts only the nodes this action triggers, and any early
// return leaves it zero.
void PerformanceVariableNode::CurrentReward(BaseActionClass* action) {
  value = 0.0;
  square = 0.0;
  for (int i = 0; i < numWorkers; i++) {
    workers[i]->CurrentReward();
    value += workers[i]->value;
    square += workers[i]->square;
  }
  impulseValue = 0.0;
  impulseSquare = 0.0;
  if (numImpulses == 0 || action == nullptr || !ImpulseAffectedBy(action)) return;
  if (action->pvImpulseSets == nullptr || action->pvImpulseTables[id] == nullptr) return;
  FastSet& functions = action->pvImpulseSets[id];
  int numFunctions = functions.frozen() ? functions.size() : 0;
  for (int s = 0; s < numFunctions; s++) {
    int f = functions[s];
    int* list = action->pvImpulseTables[id][f];
    int length = action->pvImpulseCounts[id][f];
    for (int k = 0; k < length; k++) {
      ImpulseNodeClass* node = impulseNodes[f][list[k]];
      node->CurrentReward();
      impulseValue += node->value;
      impulseSquare += node->square;
    }
  }
}

void PerformanceVariableNode::UpdateDependencies() {
  // Only nodes outside steady state count toward an action's completion.
  if (steadyState != 0) return;
  for (int i = 0; i < numAffectingActions; i++) {
    BaseActionClass* action = affectingActions[i];
    // When an action's count of completed nodes reaches the size of its frozen affected set, the
    // set is cleared.
    action->completedNodes++;
    FastSet& affected = action->AffectedNodes;
    // Affecting actions always hold a frozen set (the reward model froze it).
    if (affected.frozen() && action->completedNodes == affected.size()) affected.clear();
  }
}

void PerformanceVariableNode::DefineName(const char* newName) {
  // Renames the workers and impulse nodes but keeps the node's own name. Null entries, still
  // present before CreateWorkerList fills the array, are skipped.
  for (int i = 0; i < numWorkers; i++) {
    if (workers[i] != nullptr) workers[i]->DefineName(newName, i);
  }
  for (int f = 0; f < numImpulses; f++) {
    if (impulseNodes[f] == nullptr) continue;
    for (int k = 0; k < numImpulseNodes[f]; k++) impulseNodes[f][k]->DefineName(newName, f, k);
  }
}
