/*
 * Tests TraceFileXML, which writes a trace as one XML document. printHeader writes the process
 * tree with its Var declarations and the Interactions list, but only while the recording counter
 * is -1. The first newBatch sets it to 0, which turns on the S and A records. The second newBatch
 * sets it to 1, which writes the closing tags and turns all output off. The tests also cover
 * escaping of names of any bytes, how used names are keyed, and which process declares a variable
 * in nested and partly shared models; the last test checks the xmlcheck checker the others rely
 * on.
 */
#include "trace/TraceFileXML.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Cpp/Composer/Join.h"
#include "tests/simulator/ScriptedModel.h"
#include "tests/trace/GeneratedModel.h"
#include "tests/trace/TinyModel.h"
#include "tests/trace/XmlCheck.h"
#include "trace/TraceFileContainer.h"

namespace {

using tinymodel::Fill;
using tinymodel::Ids;
using tinymodel::TinyPVModel;

// The fixed lines printHeader writes before the process tree; tests compare whole documents byte
// for byte, so any change to that text in printHeader must be copied here.
const char kPreamble[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<!DOCTYPE Trace\n"
    "  SYSTEM \"http://korvan.invalid/dtd/KorvanTrace.dtd\">\n"
    "<Trace model=\"Example_Korvan\" generator=\"manually_generated\" >\n"
    "<Comment> Purpose of this trace: demonstration </Comment>\n"
    "<!-- TESTING declaration of processes -->\n"
    "<!-- Trace file of model Example_Korvan -->\n";

// The shared place is declared once, by the Join, and every touch of it names
// the Join; the prefixed place keeps its prefix in its id and name.
const char kTinyDeclarations[] =
    "<Process id=\"p{J}\" name=\"Join\" >\n"
    "<Var id=\"p{J}level\" name=\"level\" />\n"
    "<Process id=\"p{P}\" name=\"pump{P}\" >\n"
    "<Var id=\"p{P}running\" name=\"running\" />\n"
    "</Process>\n"
    "<Process id=\"p{T}\" name=\"tank{T}\" >\n"
    "<Var id=\"p{T}tank.valve\" name=\"tank.valve\" />\n"
    "</Process>\n"
    "</Process>\n"
    "<Interactions>\n"
    "<Undiraction id=\"a{start}\" name=\"start\">\n"
    "<Touch>p{P}</Touch></Undiraction>\n"
    "<Undiraction id=\"a{pump1}\" name=\"pump_case1\">\n"
    "<Touch>p{J}</Touch></Undiraction>\n"
    "<Undiraction id=\"a{pump2}\" name=\"pump_case2\">\n"
    "<Touch>p{P}</Touch><Touch>p{J}</Touch></Undiraction>\n"
    "<Undiraction id=\"a{drain}\" name=\"drain\">\n"
    "<Touch>p{J}</Touch><Touch>p{T}</Touch></Undiraction>\n"
    "</Interactions>\n"
    "<!-- process sequence -->\n"
    "<Sequence type=\"StateActionType\">\n";

// The placeholders in braces are filled with model and action ids from Ids(pv.join), so expected
// documents do not depend on id numbering.
TEST(TraceFileXMLTest, HeaderRecordsOfTheFirstBatchAndClosingOnTheSecond) {
  TinyPVModel pv;
  auto* pump = pv.join->pump;
  std::ostringstream s;
  TraceFileXML writer(&s);
  writer.setTraceLevel(0);  // never consulted
  writer.printHeader(&pv);
  // Before the first batch nothing is recorded.
  writer.printInitialState(pv.join);
  writer.printPostFireAction(pump->pumpGroup, pump->pump2);
  const std::string header = std::string(kPreamble) + Fill(kTinyDeclarations, Ids(pv.join));
  EXPECT_EQ(header, s.str());
  // printHeader gives the top model its own id as parent, and every child of a composed model gets
  // that model's id, so all three match the Join's.
  EXPECT_EQ(pv.join->modelId, pv.join->parentId);
  EXPECT_EQ(pv.join->modelId, pump->parentId);
  EXPECT_EQ(pv.join->modelId, pv.join->tank->parentId);

  // Recording goes from -1 to 0: from here printHeader returns early and the record calls write.
  writer.newBatch();
  writer.printHeader(&pv);  // the header is written only once
  writer.printInitialState(pv.join);
  // The marks change after the S record was written, so S shows the initial 3 and 1 while the A
  // record shows 0 and 4.
  pump->running->setMark(0);
  pv.join->level->setMark(4);
  // printFireAction only stores 2.5; the time appears later as the t attribute of
  // printPostFireAction's A element.
  writer.printFireAction(pump->pumpGroup, 2.5);
  // printPreFireAction, printState(PVModel*) and printFooter write nothing, which is why nothing
  // appears between the S record and the A record.
  writer.printPreFireAction(pump->pumpGroup);
  writer.printState(&pv);
  writer.printFooter();
  // The A id is the fired pumpGroup, but the V lines come from pump2's affected variables; level
  // is named with the Join's id because the Join declared it.
  writer.printPostFireAction(pump->pumpGroup, pump->pump2);
  // printState on one model walks only that model's declared list and its children, so only
  // running is written; level belongs to the Join's list.
  writer.printState(static_cast<BaseModelClass*>(pump));
  // The second newBatch writes the closing Sequence and Trace tags; later newBatch calls return at
  // once, and the record and header calls after them write nothing.
  writer.newBatch();
  writer.newBatch();
  writer.printInitialState(pv.join);
  writer.printPostFireAction(pump->pumpGroup, pump->pump2);
  writer.printHeader(&pv);

  EXPECT_EQ(header + Fill("<S>\n"
                          "<V id=\"p{J}level\" val=\"3\" />\n"
                          "<V id=\"p{P}running\" val=\"1\" />\n"
                          "<V id=\"p{T}tank.valve\" val=\"1\" />\n"
                          "</S>\n"
                          "<A id=\"a{pumpGroup}\" t=\"2.5\">\n"
                          "  <V id=\"p{P}running\"  val=\"0\" />\n"
                          "  <V id=\"p{J}level\"  val=\"4\" />\n"
                          "</A>\n"
                          "<V id=\"p{P}running\" val=\"0\" />\n"
                          "</Sequence>\n"
                          "</Trace>\n",
                          Ids(pv.join)),
            s.str());
  // An empty string from xmlcheck::Check means the document is well-formed.
  EXPECT_EQ("", xmlcheck::Check(s.str()));
}

// The container passes each call to the writer; printFooter writes nothing for XML, so after one
// batch the Sequence element is still open.
TEST(TraceFileXMLTest, SingleBatchLeavesTheDocumentOpen) {
  TinyPVModel pv;
  std::ostringstream s;
  TraceFileXML writer(&s);
  TraceFileContainer traces;
  traces.AddTraceFile(&writer);
  traces.addPVModel(&pv);
  traces.printHeader();
  traces.newBatch();
  traces.printFooter();
  EXPECT_EQ(std::string(kPreamble) + Fill(kTinyDeclarations, Ids(pv.join)), s.str());
  EXPECT_EQ("element <Sequence> not closed", xmlcheck::Check(s.str()));
  // Only this second batch writes the closing tags.
  traces.newBatch();
  EXPECT_EQ("", xmlcheck::Check(s.str()));
}

// FindUsedName matches an earlier entry of the same name whose first model id is at most parentId.
// ("x",2,2) adds an entry starting at 2; (2,3) and (5,6) match it because 2 and 5 are at least 2,
// so they are only appended; (1,4) has 1 below 2 and adds a second entry.
TEST(TraceFileXMLTest, UsedStateNamesAreKeyedOnTheParentId) {
  std::ostringstream s;
  TraceFileXML writer(&s);
  EXPECT_TRUE(writer.addUsedStateName("x", 2, 2));
  EXPECT_FALSE(writer.addUsedStateName("x", 2, 3));  // enclosed by model 2
  EXPECT_FALSE(writer.addUsedStateName("x", 5, 6));
  EXPECT_TRUE(writer.addUsedStateName("x", 1, 4));  // a process outside model 2
  EXPECT_TRUE(writer.addUsedStateName("y", 9, 9));
  // Keeping name lists writes nothing to the stream.
  EXPECT_EQ("", s.str());
}

// The writer opens the file itself; the file is read back only after delete, so the test relies on
// deletion to flush and close it.
TEST(TraceFileXMLTest, NamesAreEscapedAndTheFileIsOwned) {
  TinyPVModel pv;
  pv.join->tank->DefineName("tank<&>\"");
  pv.join->tank->drain->defineName("drain & refill");
  const std::string path = ::testing::TempDir() + "korvan_trace_escaped.xml";
  TraceFileXML* writer = new TraceFileXML(path.c_str());
  writer->printHeader(&pv);
  // Two batches close the document before the writer is deleted.
  writer->newBatch();
  writer->newBatch();
  delete writer;
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  std::string doc = content.str();
  // tank is atomic, so its escaped name is followed directly by its model id.
  EXPECT_NE(std::string::npos, doc.find("name=\"tank&lt;&amp;&gt;&quot;" +
                                        std::to_string(pv.join->tank->modelId) + "\" >\n"));
  // The action name in the Undiraction element is escaped the same way.
  EXPECT_NE(std::string::npos, doc.find("name=\"drain &amp; refill\">\n"));
  EXPECT_EQ("", xmlcheck::Check(doc));
  std::remove(path.c_str());
}

// Names from a model are not bound to XML's characters: a control character,
// a tab or line end, or a name in a single-byte encoding still gives a
// well-formed document, and a valid UTF-8 name is written unchanged.
TEST(TraceFileXMLTest, NamesOfAnyBytesKeepTheDocumentWellFormed) {
  TinyPVModel pv;
  // Here 0xE4 is followed by 'h', which is not a continuation byte, so it becomes &#xE4;; 0x01 is
  // a control character, written as 0x2400 + 1, that is &#x2401;.
  pv.join->tank->DefineName("Z\xe4hler\x01");
  // Tab and line end become &#x9; and &#xA;, since a parser would read them raw in an attribute as
  // blanks.
  pv.join->tank->drain->defineName("drain\tnow\n");
  // The two- and three-byte sequences pass Utf8CharLength and are copied raw. ED followed by A0
  // fails the surrogate check, so ED, A0 and 80 each become a reference. The prefix joins the name
  // with a dot.
  pv.join->tank->valve->SetPrefix("v\xc3\xa4lve \xe2\x82\xac \xed\xa0\x80");
  std::ostringstream s;
  TraceFileXML writer(&s);
  writer.printHeader(&pv);
  writer.newBatch();
  writer.printInitialState(pv.join);
  // Firing drain puts the prefixed valve variable into an A record, so escaping is checked in V
  // ids as well as in names.
  writer.printFireAction(pv.join->tank->drain, 1.0);
  writer.printPostFireAction(pv.join->tank->drain, pv.join->tank->drain);
  writer.newBatch();
  const std::string doc = s.str();
  EXPECT_EQ("", xmlcheck::Check(doc));
  const std::string tank = std::to_string(pv.join->tank->modelId);
  EXPECT_NE(std::string::npos, doc.find("name=\"Z&#xE4;hler&#x2401;" + tank + "\" >\n"));
  EXPECT_NE(std::string::npos, doc.find("name=\"drain&#x9;now&#xA;\">\n"));
  EXPECT_NE(std::string::npos,
            doc.find("<V id=\"p" + tank + "v\xc3\xa4lve \xe2\x82\xac &#xED;&#xA0;&#x80;.valve\""));
}

// The flash_corrupted place shared by the two atomic models is declared once,
// by the Join, and every action that writes it touches the Join's process.
TEST(TraceFileXMLTest, GeneratedModelDeclarationsAndFirstBatch) {
  // The join's shared place is declared by the Join. Each flash action whose affected variables
  // include it lists both processes in Touch, in affectedSVs order with repeats dropped.
  generatedmodel::GeneratedModel model;
  std::ostringstream s;
  TraceFileXML writer(&s);
  TraceFileContainer traces;
  traces.AddTraceFile(&writer);
  traces.addPVModel(model.pv);
  traces.printHeader();
  traces.newBatch();
  traces.printInitialState();
  // actions[2] is the action written as a{f2} (sefi) in the expected Interactions.
  BaseActionClass* sefi = model.flash->actions[2];
  traces.printFireAction(sefi, 17.25);
  // The marks are never changed, so the A record repeats the initial values of the two variables
  // sefi affects.
  traces.printPostFireAction(sefi, sefi);
  // The first of these closes the document, the second is ignored, and printFooter adds nothing.
  traces.newBatch();
  traces.newBatch();
  traces.printFooter();
  EXPECT_EQ(std::string(kPreamble) +
                Fill("<Process id=\"p{J}\" name=\"Join\" >\n"
                     "<Var id=\"p{J}flash_corrupted\" name=\"flash_corrupted\" />\n"
                     "<Process id=\"p{R}\" name=\"ram_system{R}\" >\n"
                     "<Var id=\"p{R}ram_working\" name=\"ram_working\" />\n"
                     "<Var id=\"p{R}ram_corrupted\" name=\"ram_corrupted\" />\n"
                     "<Var id=\"p{R}system_failed\" name=\"system_failed\" />\n"
                     "</Process>\n"
                     "<Process id=\"p{F}\" name=\"redundant_flash_system{F}\" >\n"
                     "<Var id=\"p{F}replicas_available\" name=\"replicas_available\" />\n"
                     "</Process>\n"
                     "</Process>\n"
                     "<Interactions>\n"
                     "<Undiraction id=\"a{r0}\" name=\"failure\">\n"
                     "<Touch>p{R}</Touch></Undiraction>\n"
                     "<Undiraction id=\"a{r1}\" name=\"watchdog_reboot\">\n"
                     "<Touch>p{R}</Touch></Undiraction>\n"
                     "<Undiraction id=\"a{r2}\" name=\"random_failure\">\n"
                     "<Touch>p{R}</Touch></Undiraction>\n"
                     "<Undiraction id=\"a{r3}\" name=\"bit_error_case1\">\n"
                     "<Touch>p{R}</Touch></Undiraction>\n"
                     "<Undiraction id=\"a{r4}\" name=\"bit_error_case2\">\n"
                     "<Touch>p{R}</Touch></Undiraction>\n"
                     "<Undiraction id=\"a{r5}\" name=\"page_error_case1\">\n"
                     "<Touch>p{R}</Touch></Undiraction>\n"
                     "<Undiraction id=\"a{r6}\" name=\"page_error_case2\">\n"
                     "<Touch>p{R}</Touch></Undiraction>\n"
                     "<Undiraction id=\"a{f0}\" name=\"seu_case1\">\n"
                     "<Touch>p{F}</Touch></Undiraction>\n"
                     "<Undiraction id=\"a{f1}\" name=\"seu_case2\">\n"
                     "<Touch>p{F}</Touch><Touch>p{J}</Touch></Undiraction>\n"
                     "<Undiraction id=\"a{f2}\" name=\"sefi\">\n"
                     "<Touch>p{F}</Touch><Touch>p{J}</Touch></Undiraction>\n"
                     "<Undiraction id=\"a{f3}\" name=\"power_cycle\">\n"
                     "<Touch>p{F}</Touch><Touch>p{J}</Touch></Undiraction>\n"
                     "</Interactions>\n"
                     "<!-- process sequence -->\n"
                     "<Sequence type=\"StateActionType\">\n"
                     "<S>\n"
                     "<V id=\"p{J}flash_corrupted\" val=\"0\" />\n"
                     "<V id=\"p{R}ram_working\" val=\"1\" />\n"
                     "<V id=\"p{R}ram_corrupted\" val=\"0\" />\n"
                     "<V id=\"p{R}system_failed\" val=\"0\" />\n"
                     "<V id=\"p{F}replicas_available\" val=\"1\" />\n"
                     "</S>\n"
                     "<A id=\"a{f2}\" t=\"17.25\">\n"
                     "  <V id=\"p{F}replicas_available\"  val=\"1\" />\n"
                     "  <V id=\"p{J}flash_corrupted\"  val=\"0\" />\n"
                     "</A>\n"
                     "</Sequence>\n"
                     "</Trace>\n",
                     model.Ids()),
            s.str());
  EXPECT_EQ("", xmlcheck::Check(s.str()));
}

// Outer joins atomic model a and the composed model inner, which holds atomic
// model b; a and b each have a place "y" of their own, shared with nothing.
class NestedModel : public PVModel {
 public:
  // Builds an atomic model with one place y marked 1 and one action set_<name>. The affect arc
  // makes y the action's only affected variable, so the action touches this model's process.
  // Because the model is atomic, its process name is the defined name followed by its id.
  static scripted::ScriptedSAN* Atomic(const char* name) {
    auto* m = new scripted::ScriptedSAN();
    Place* y = m->AddPlace("y", 1);
    m->AddActivity(new scripted::Scripted((std::string("set_") + name).c_str(),
                                          [] { return true; }, [] {}, {1.0}));
    m->Build();
    m->AddAffectArc(y, m->actions[0]);
    m->DefineName(name);
    return m;
  }
  class Inner : public Join {
   public:
    // One child and no shared variables, so this join declares no Var of its own.
    Inner() : Join("inner", 1, 0, nullptr) {
      children[0] = b = Atomic("b");
      SetupActions();
      Setup();
    }
    ~Inner() override { delete b; }
    scripted::ScriptedSAN* b;
  };
  class Outer : public Join {
   public:
    Outer() : Join("outer", 2, 0, nullptr) {
      children[0] = a = Atomic("a");
      children[1] = inner = new Inner();
      SetupActions();
      Setup();
    }
    ~Outer() override {
      delete a;
      delete inner;
    }
    scripted::ScriptedSAN* a;
    Inner* inner;
  };
  // The reward model deletes its top model.
  NestedModel() { topModel = outer = new Outer(); }
  // No performance variables are needed to write a trace.
  PerformanceVariableNode* createPVNode(int, int) override { return nullptr; }
  Outer* outer;
};

// The XML trace of pv: its header, the initial state of top, and one firing
// at time 3 of model's first action, which sets the place it affects to 5.
std::string TraceOfOneFiring(PVModel& pv, BaseModelClass* top, scripted::ScriptedSAN* model) {
  std::ostringstream s;
  TraceFileXML writer(&s);
  writer.printHeader(&pv);
  writer.newBatch();
  writer.printInitialState(top);
  BaseActionClass* action = model->actions[0];
  // The mark is set after the S record was written and before the A record, so y shows 1 in S and
  // 5 in A; Atomic guarantees that the affected variable is a Place.
  static_cast<Place*>(action->affectedSVs.getItem(0))->setMark(5);
  writer.printFireAction(action, 3.0);
  writer.printPostFireAction(action, action);
  // The second batch closes the document, so the result can be checked as a whole.
  writer.newBatch();
  return s.str();
}

// A variable is declared again unless a process enclosing its model declared
// that name: b, inside a composed model that comes after a, has a larger id
// than a, yet a's "y" is not b's, and b's firing changes b's "y".
TEST(TraceFileXMLTest, AVariableOfANestedModelIsNotTakenForASiblingsOfTheSameName) {
  NestedModel pv;
  scripted::ScriptedSAN* b = pv.outer->inner->b;
  // FindEnclosingDeclaration walks from b to inner to outer; neither declared "y", so b declares
  // its own. Matching only on ids, as FindUsedName does, would have matched a's entry, because b's
  // id is at least a's.
  const std::string trace = TraceOfOneFiring(pv, pv.outer, b);
  const std::map<std::string, int> ids = {{"O", pv.outer->modelId},
                                          {"A", pv.outer->a->modelId},
                                          {"I", pv.outer->inner->modelId},
                                          {"B", b->modelId},
                                          {"setA", pv.outer->a->actions[0]->id},
                                          {"setB", b->actions[0]->id}};
  EXPECT_EQ(std::string(kPreamble) + Fill("<Process id=\"p{O}\" name=\"outer\" >\n"
                                          "<Process id=\"p{A}\" name=\"a{A}\" >\n"
                                          "<Var id=\"p{A}y\" name=\"y\" />\n"
                                          "</Process>\n"
                                          "<Process id=\"p{I}\" name=\"inner\" >\n"
                                          "<Process id=\"p{B}\" name=\"b{B}\" >\n"
                                          "<Var id=\"p{B}y\" name=\"y\" />\n"
                                          "</Process>\n"
                                          "</Process>\n"
                                          "</Process>\n"
                                          "<Interactions>\n"
                                          "<Undiraction id=\"a{setA}\" name=\"set_a\">\n"
                                          "<Touch>p{A}</Touch></Undiraction>\n"
                                          "<Undiraction id=\"a{setB}\" name=\"set_b\">\n"
                                          "<Touch>p{B}</Touch></Undiraction>\n"
                                          "</Interactions>\n"
                                          "<!-- process sequence -->\n"
                                          "<Sequence type=\"StateActionType\">\n"
                                          "<S>\n"
                                          "<V id=\"p{A}y\" val=\"1\" />\n"
                                          "<V id=\"p{B}y\" val=\"1\" />\n"
                                          "</S>\n"
                                          "<A id=\"a{setB}\" t=\"3\">\n"
                                          "  <V id=\"p{B}y\"  val=\"5\" />\n"
                                          "</A>\n"
                                          "</Sequence>\n"
                                          "</Trace>\n",
                                          ids),
            trace);
  EXPECT_EQ("", xmlcheck::Check(trace));
}

// A join of atomic models a, b and c sharing a's and b's place "y" under
// "y"; c has a place "y" of its own, shared with nothing.
class PartlySharedModel : public PVModel {
 public:
  class Outer : public Join {
   public:
    // Three children and one shared variable, named by kY.
    Outer() : Join("outer", 3, 1, kY) {
      children[0] = a = NestedModel::Atomic("a");
      children[1] = b = NestedModel::Atomic("b");
      children[2] = c = NestedModel::Atomic("c");
      SetupActions();
      // Registering joint as the join's shared variable and sharing it with a's and b's places
      // makes it the leaf that the join declares as p{O}y.
      joint = new Place("y");
      addSharedPtr(joint, "y");
      // Only a and b are joined; c's place is left out, so it keeps an affecting-action list of
      // its own.
      for (scripted::ScriptedSAN* m : {a, b}) {
        Place* y = static_cast<Place*>(m->places[0]);
        joint->ShareWith(y);
        addSharingInfo(y, joint, m);
      }
      Setup();
    }
    ~Outer() override {
      delete a;
      delete b;
      delete c;
      // joint is created by this constructor and deleted here, after the children.
      delete joint;
    }
    static constexpr const char* kY[] = {"y"};
    scripted::ScriptedSAN *a, *b, *c;
    Place* joint;
  };
  // The reward model deletes its top model.
  PartlySharedModel() { topModel = outer = new Outer(); }
  PerformanceVariableNode* createPVNode(int, int) override { return nullptr; }
  Outer* outer;
};

// The join's "y" is a's and b's, not c's: c's own "y" is declared by c, and
// c's firing changes it, not the join's.
TEST(TraceFileXMLTest, AnUnsharedVariableIsNotTakenForTheSharedOneOfTheSameName) {
  PartlySharedModel pv;
  scripted::ScriptedSAN* c = pv.outer->c;
  // a's and b's y share the joint's list of affecting actions, so FindEnclosingDeclaration matches
  // the outer's entry and they declare nothing. c's y has a different list, fails sameVariable,
  // and is declared as p{C}y; only set_c therefore touches p{C}.
  const std::string trace = TraceOfOneFiring(pv, pv.outer, c);
  const std::map<std::string, int> ids = {{"O", pv.outer->modelId},
                                          {"A", pv.outer->a->modelId},
                                          {"B", pv.outer->b->modelId},
                                          {"C", c->modelId},
                                          {"setA", pv.outer->a->actions[0]->id},
                                          {"setB", pv.outer->b->actions[0]->id},
                                          {"setC", c->actions[0]->id}};
  EXPECT_EQ(std::string(kPreamble) + Fill("<Process id=\"p{O}\" name=\"outer\" >\n"
                                          "<Var id=\"p{O}y\" name=\"y\" />\n"
                                          "<Process id=\"p{A}\" name=\"a{A}\" >\n"
                                          "</Process>\n"
                                          "<Process id=\"p{B}\" name=\"b{B}\" >\n"
                                          "</Process>\n"
                                          "<Process id=\"p{C}\" name=\"c{C}\" >\n"
                                          "<Var id=\"p{C}y\" name=\"y\" />\n"
                                          "</Process>\n"
                                          "</Process>\n"
                                          "<Interactions>\n"
                                          "<Undiraction id=\"a{setA}\" name=\"set_a\">\n"
                                          "<Touch>p{O}</Touch></Undiraction>\n"
                                          "<Undiraction id=\"a{setB}\" name=\"set_b\">\n"
                                          "<Touch>p{O}</Touch></Undiraction>\n"
                                          "<Undiraction id=\"a{setC}\" name=\"set_c\">\n"
                                          "<Touch>p{C}</Touch></Undiraction>\n"
                                          "</Interactions>\n"
                                          "<!-- process sequence -->\n"
                                          "<Sequence type=\"StateActionType\">\n"
                                          "<S>\n"
                                          "<V id=\"p{O}y\" val=\"1\" />\n"
                                          "<V id=\"p{C}y\" val=\"1\" />\n"
                                          "</S>\n"
                                          "<A id=\"a{setC}\" t=\"3\">\n"
                                          "  <V id=\"p{C}y\"  val=\"5\" />\n"
                                          "</A>\n"
                                          "</Sequence>\n"
                                          "</Trace>\n",
                                          ids),
            trace);
  EXPECT_EQ("", xmlcheck::Check(trace));
}

TEST(TraceFileXMLTest, CheckerCatchesMalformedDocuments) {
  // Accepted: an XML declaration, a comment, a single-quoted attribute, an empty element and a
  // predefined entity.
  EXPECT_EQ("", xmlcheck::Check("<?xml version=\"1.0\" ?>\n<!-- c -->\n<a x='1'><b/>t&amp;</a>\n"));
  // Accepted: hex and decimal character references in an attribute, plus valid two- and four-byte
  // UTF-8.
  EXPECT_EQ("", xmlcheck::Check("<a x=\"&#x9;&#10;\">\xc3\xa4\xf0\x9f\x98\x80</a>"));
  // Each is rejected: mismatched nesting, an unquoted or repeated attribute, an unknown entity,
  // two roots, a raw < in an attribute, an unclosed element, a raw control byte, a lone high byte,
  // an overlong form, a surrogate, a sequence that Utf8CharLength also rejects, and a bad hex
  // reference.
  for (const char* bad : {"<a><b></a></b>", "<a x=1></a>", "<a x=\"1\" x=\"2\"></a>",
                          "<a>&bogus;</a>", "<a></a><b></b>", "<a x=\"<\"></a>", "<a>",
                          "<a>\x01</a>", "<a>\xe4</a>", "<a>\xc0\xaf</a>", "<a>\xed\xa0\x80</a>",
                          "<a>\xef\xbf\xbe</a>", "<a>&#xZ;</a>"}) {
    EXPECT_NE("", xmlcheck::Check(bad)) << bad;
  }
}

}  // namespace
