// Variates at parameters where a plain evaluation of the formula leaves the
// precision or the range of a double: the results must still be values of
// the distribution.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "random/Distributions.h"
#include "random/LaggedFibonacci.h"

namespace {

// Always hands out the same uniform.
class ConstantGenerator : public RandomNumberGenerator {
 public:
  explicit ConstantGenerator(double u) : u_(u) {}
  double rnd() override { return u_; }

 private:
  double u_;
};

// The stream of a seeded lagged Fibonacci generator, for at most `limit`
// draws: a rejection loop that never accepts ends the test instead of
// holding it.
class LimitedGenerator : public RandomNumberGenerator {
 public:
  explicit LimitedGenerator(long limit) : left_(limit) { inner_.srnd(31415); }
  double rnd() override {
    if (left_-- <= 0) {
      std::fprintf(stderr, "more uniforms drawn than the variates need: a loop that never ends\n");
      std::abort();
    }
    return inner_.rnd();
  }

 private:
  LaggedFibonacci inner_;
  long left_;
};

class Constant {
 public:
  explicit Constant(double u) {
    delete d.generator;
    d.generator = new ConstantGenerator(u);
  }
  Distributions d;
};

TEST(DistributionsLimitsTest, TinySuccessProbabilityGivesHugeCounts) {
  // ln(1 - p) for p below 2^-54 must not be taken as ln 1 = 0: the count is
  // ln(U) / ln(1 - p), about -ln(U) / p, not -inf.
  const double u = 0.5;
  for (double p : {1e-10, 1e-16, 6e-17, 5e-17, 1e-20, 1e-300}) {
    SCOPED_TRACE(p);
    const double expected = std::floor(std::log(u) / std::log1p(-p));
    Constant geometric(u);
    const double g = geometric.d.Geometric(p);
    EXPECT_TRUE(std::isfinite(g)) << g;
    EXPECT_NEAR(g / expected, 1.0, 1e-12);
    Constant negative(u);
    const double nb = negative.d.NegativeBinomial(3, p);
    EXPECT_TRUE(std::isfinite(nb)) << nb;
    EXPECT_NEAR(nb / (3 * expected), 1.0, 1e-12);
  }
}

TEST(DistributionsLimitsTest, BetaWithSmallShapesIsAlwaysAFraction) {
  // Beta(0.001, 0.001) puts almost all its mass next to 0 and 1; both gamma
  // variates often underflow, and their ratio must still be a fraction.
  UserDistributions d(0, 31415);
  const int n = 20000;
  int nearZero = 0;
  for (int i = 0; i < n; i++) {
    const double x = d.Beta(0.001, 0.001);
    ASSERT_TRUE(x >= 0.0 && x <= 1.0) << "draw " << i << ": " << x;
    if (x < 0.5) nearZero++;
  }
  // Symmetric: half of the mass on each side (5 standard errors).
  EXPECT_NEAR(nearZero / static_cast<double>(n), 0.5, 5 * 0.5 / std::sqrt(n));
}

// Shapes below about 1e-308: both gamma variates lie below e^-DBL_MAX, so
// their logarithms are -inf too. Beta(a, b) is then all but a coin that
// shows 1 with probability a / (a + b) and 0 otherwise, never NaN.
TEST(DistributionsLimitsTest, BetaWithSubnormalShapesIsAlwaysAFraction) {
  UserDistributions d(0, 31415);
  const int n = 20000;
  int ones = 0;
  for (int i = 0; i < n; i++) {
    const double x = d.Beta(2e-310, 1e-310);
    ASSERT_TRUE(x >= 0.0 && x <= 1.0) << "draw " << i << ": " << x;
    if (x > 0.5) ones++;
  }
  const double p = 2.0 / 3.0;
  EXPECT_NEAR(ones / static_cast<double>(n), p, 5 * std::sqrt(p * (1 - p) / n));
}

// Ends whose distance overflows a double: the values still lie between
// them, where the formulas put them (U = 1/8: an eighth of the way for the
// uniform; a quarter for the triangle with its mode in the middle).
TEST(DistributionsLimitsTest, UniformAndTriangularOverEndsFurtherApartThanTheLargestDouble) {
  for (double end : {1e308, DBL_MAX}) {
    SCOPED_TRACE(end);
    Constant uniform(0.125);
    const double x = uniform.d.Uniform(-end, end);
    EXPECT_TRUE(x >= -end && x <= end) << x;
    EXPECT_NEAR(x / end, -0.75, 1e-15);
    Constant triangle(0.125);
    const double t = triangle.d.Triangular(-end, end, 0.0);
    EXPECT_TRUE(t >= -end && t <= end) << t;
    EXPECT_NEAR(t / end, -0.5, 1e-15);
    Constant atTheTop(0.125);
    EXPECT_NEAR(atTheTop.d.Triangular(-end, end, end) / end, 2 * std::sqrt(0.125) - 1, 1e-15);
  }
}

// Weights whose sum overflows still choose by their shares: (DBL_MAX,
// DBL_MAX) is one half each, as (1, 1) is.
TEST(DistributionsLimitsTest, HyperExponentialWithHugeWeightsChoosesByTheirShares) {
  double pairs[4] = {1.0, DBL_MAX, 2.0, DBL_MAX};
  Constant low(0.25);
  EXPECT_DOUBLE_EQ(low.d.HyperExponential(2, pairs), -std::log(0.25));
  Constant high(0.75);
  EXPECT_DOUBLE_EQ(high.d.HyperExponential(2, pairs), -std::log(0.75) / 2.0);
}

TEST(DistributionsLimitsTest, RemainingLifeOfVeryOldUnitKeepsItsScale) {
  // The remaining life is much shorter than the age's resolution; it must
  // not be rounded to multiples of it. Shape 1 is memoryless: with
  // U = e^-1 the remaining life is exactly 1 whatever the age.
  for (double age : {1e3, 1e15, 1e16, 1e17, 1e30}) {
    Constant c(std::exp(-1.0));
    EXPECT_NEAR(c.d.ConditionalWeibull(1, 1, age), 1.0, 1e-9) << age;
  }
  // Shape 2, scale 1, age b: remaining life sqrt(b^2 + E) - b, about
  // E / (2 b) with E = -ln U = 1.
  for (double age : {1e4, 1e8, 1e9, 1e12}) {
    Constant c(std::exp(-1.0));
    const double r = c.d.ConditionalWeibull(2, 1, age);
    EXPECT_NEAR(r * 2 * age, 1.0, 1e-6) << age;
  }
  // Shape 1 at the top of the range: the remaining life 1.5e308 fits a
  // double although age plus it does not.
  Constant c(std::exp(-1.5));
  EXPECT_NEAR(c.d.ConditionalWeibull(1, 1e308, 1e308) / 1.5e308, 1.0, 1e-12);
}

// An age whose ratio to the scale underflows: at shape 0.001 the hazard
// (age / scale)^0.001 is still about 0.47 (ratio 1e-330), and the remaining
// life a ((h + E)^1000) - age is never negative.
TEST(DistributionsLimitsTest, RemainingLifeOfVeryYoungUnitIsNotNegative) {
  for (double u : {0.9, 0.7, 0.5, 0.1}) {
    Constant c(u);
    const double r = c.d.ConditionalWeibull(0.001, 1e10, 1e-320);
    EXPECT_TRUE(r >= 0.0) << "U " << u << ": " << r;
    const double hazard = std::exp(0.001 * (std::log(1e-320) - std::log(1e10)));
    const double expected = 1e10 * std::pow(hazard - std::log(u), 1000.0) - 1e-320;
    if (std::isinf(expected)) {
      EXPECT_EQ(r, expected) << u;
    } else {
      EXPECT_NEAR(r / expected, 1.0, 1e-9) << u;  // the power 1000 magnifies rounding
    }
  }
}

TEST(DistributionsLimitsTest, GammaWithHugeShapeHasItsVariance) {
  // Gamma(a) standardised, (X - a) / sqrt(a), has mean 0 and variance 1
  // for every shape; the acceptance test of the rejection method must not
  // drown in the rounding of terms of size a. Tolerances: 5 standard
  // errors over 200000 draws (variance's kurtosis about 3).
  const int n = 200000;
  for (double shape : {1e12, 1e16, 1e18, 1e22}) {
    SCOPED_TRACE(shape);
    UserDistributions d(0, 31415);
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; i++) {
      const double z = (d.Gamma(shape, 1) - shape) / std::sqrt(shape);
      sum += z;
      sum2 += z * z;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 5 / std::sqrt(n));
    EXPECT_NEAR(sum2 / n - mean * mean, 1.0, 5 * std::sqrt(2.0 / n));
  }
}

// Zero far more standard deviations above the mean than any polar pair can
// reach: the value is still the normal conditioned on being non-negative,
// whose excess over zero is close to an exponential of rate a / sd (mean
// sd / a, less by a factor 1 - 2 / a^2), not NaN and not 0.
TEST(DistributionsLimitsTest, NormalFarBelowZeroStillHasItsTail) {
  const int n = 20000;
  for (double a : {41.0, 1e3, 1e9, 1e100, 1e200}) {
    for (double sd : {1.0, 1e-100}) {
      SCOPED_TRACE(testing::Message() << "a " << a << ", sd " << sd);
      UserDistributions d(0, 31415);
      double sum = 0.0;
      for (int i = 0; i < n; i++) {
        const double x = d.Normal(-a * sd, sd * sd);
        ASSERT_TRUE(x > 0.0 && std::isfinite(x)) << "draw " << i << ": " << x;
        sum += x * a / sd;
      }
      EXPECT_NEAR(sum / n, 1.0 - 2.0 / (a * a), 5.0 / std::sqrt(n));
    }
  }
  // 1e310 standard deviations, a distance that overflows: the excess has
  // mean variance / -mean, here 1e-320 (subnormal; the smallest draws
  // round to 0).
  UserDistributions d(0, 31415);
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    const double x = d.Normal(-1e300, 1e-20);
    ASSERT_TRUE(x >= 0.0 && std::isfinite(x)) << "draw " << i << ": " << x;
    sum += x;
  }
  EXPECT_NEAR(sum / n / 1e-320, 1.0, 5.0 / std::sqrt(n));
  EXPECT_EQ(d.Normal(-1e300, 1e-300), 0.0);  // 1e450 sd below zero: 1e-600 rounds to 0
}

// Zero from half the largest double up to the largest double standard
// deviations above the mean: the tail's rate is about that distance and
// must not overflow (at +inf no proposal was ever accepted and the draw
// never ended). The excess has mean sd / a, here about 1e-308.
TEST(DistributionsLimitsTest, NormalAtTheLargestFiniteDistancesEnds) {
  const int n = 20000;
  for (double a : {0x1p1023, 1e308, DBL_MAX}) {
    SCOPED_TRACE(a);
    Distributions d;
    delete d.generator;
    d.generator = new LimitedGenerator(4 * n);
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
      const double x = d.Normal(-a, 1.0);
      ASSERT_TRUE(x >= 0.0 && std::isfinite(x)) << "draw " << i << ": " << x;
      sum += x * a;
    }
    EXPECT_NEAR(sum / n, 1.0, 5.0 / std::sqrt(n));
  }
}

}  // namespace
