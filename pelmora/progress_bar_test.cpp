#include "pelmora/progress_bar.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/console/console.h"
#include "platform/testing/test_backend.h"

namespace {

constexpr uint8_t CYAN_CELL = 0x3E;  // yellow on cyan
constexpr uint8_t BLUE_CELL = 0x1E;  // yellow on blue

struct ProgressBarTest : ::testing::Test {
  TestBackend backend;
  Console con;
  ProgressBar bar;
  void SetUp() override {
    con.backend = &backend;
    set_window(con, 17, 6, 64, 19);  // a pelmora window at column 17, row 6
    set_background(con, 1);
    set_foreground(con, 14);
    clear_window(con);
  }
  // Paints the bar's cells so that a step that draws nothing leaves them visibly alone.
  void mark_bar() {
    for (int x = 3; x <= 46; ++x) {
      goto_xy(con, x, 5);
      write_cell(con, 'x', 0x07);
    }
  }
  // -1 when the bar was not drawn, else its filled length (checked cell by cell).
  int drawn_cells() {
    std::string text = screen_text(con, 6 + 4, 17 + 2, 17 + 45);
    std::string attrs = screen_attrs(con, 6 + 4, 17 + 2, 17 + 45);
    if (text == std::string(44, 'x')) return -1;
    EXPECT_EQ(text, std::string(44, ' '));
    int filled = 0;
    while (filled < 44 && static_cast<uint8_t>(attrs[filled]) == CYAN_CELL) ++filled;
    for (int i = filled; i < 44; ++i) EXPECT_EQ(static_cast<uint8_t>(attrs[i]), BLUE_CELL) << i;
    return filled;
  }
  // The drawing seen after each of the first `steps` steps.
  std::vector<int> run_steps(int64_t total, int steps) {
    bar.total = total;
    progress_reset(bar);
    std::vector<int> seen;
    for (int i = 0; i < steps; ++i) {
      mark_bar();
      progress_step(bar, con);
      seen.push_back(drawn_cells());
    }
    return seen;
  }
};

TEST_F(ProgressBarTest, DrawsOnlyWhileEmptyOrWhenGrown) {
  struct Case {
    int64_t total;
    std::vector<int> seen;  // per step: filled cells drawn, -1 for no drawing
  } cases[] = {
      {10, {4, 9, 13, 18, 22, 26, 31, 35, 40, 44}},
      {88, {1, -1, 2, -1, 3}},  // 0.5 rounds up; 1.0 has nothing new
      {1000, [] {
         std::vector<int> v(11, 0);   // steps 1-11: 0 cells, drawn every time
         v.push_back(1);              // step 12: 0.528
         v.insert(v.end(), 22, -1);   // steps 13-34: nothing
         v.push_back(2);              // step 35: 1.54
         return v;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("total " + std::to_string(c.total));
    EXPECT_EQ(run_steps(c.total, static_cast<int>(c.seen.size())), c.seen);
    EXPECT_EQ(con.attr, BLUE_CELL);  // background left at blue
  }
}

TEST_F(ProgressBarTest, ResetKeepsTotalAndDrawsNothing) {
  run_steps(10, 10);
  mark_bar();
  progress_reset(bar);
  EXPECT_EQ(bar.total, 10);
  EXPECT_EQ(bar.count, 0);
  EXPECT_EQ(bar.drawn, 0);
  EXPECT_EQ(drawn_cells(), -1);
  progress_step(bar, con);  // the next phase's first step always draws
  EXPECT_EQ(drawn_cells(), 4);
}

TEST_F(ProgressBarTest, ArithmeticHoldsForTheLargestExport) {
  // 2^31 - 1 lines: total and count * 88 are beyond 32 bits.
  bar.total = 2 * int64_t{2147483647};
  bar.count = bar.total / 2 - 1;
  bar.drawn = 21;
  mark_bar();
  progress_step(bar, con);
  EXPECT_EQ(drawn_cells(), 22);
  bar.count = bar.total - 1;
  progress_step(bar, con);
  EXPECT_EQ(drawn_cells(), 44);
}

}  // namespace
