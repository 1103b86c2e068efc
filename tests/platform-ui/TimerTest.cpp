// Timers and window timers: ticks through the dispatch, enabling, and no queued or nested ticks.
#include "UiTestSupport.h"

#include "ui/ExtCtrls.h"

#include <QTest>
#include <QThread>

namespace vindral {

namespace {

using TimerTest = UiTest;

TEST_F(TimerTest, TicksOnlyWhileEnabledWithAnInterval) {
  auto* timer = new TTimer(form.get());
  int ticks = 0;
  timer->OnTimer = [&](TObject* sender) {
    EXPECT_EQ(sender, timer);
    ++ticks;
  };
  timer->SetEnabled(false);
  timer->SetInterval(50);
  EXPECT_FALSE(timer->Trigger());
  timer->SetEnabled(true);
  EXPECT_TRUE(timer->Trigger());
  timer->SetInterval(0);
  EXPECT_FALSE(timer->Trigger());
  EXPECT_EQ(ticks, 1);
}

TEST_F(TimerTest, TheWindowSystemDeliversTicks) {
  auto* timer = new TTimer(form.get());
  int ticks = 0;
  timer->SetInterval(1);
  timer->OnTimer = [&](TObject*) { ++ticks; };
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 10000));
  timer->SetEnabled(false);
  const int stopped = ticks;
  Settle();
  EXPECT_EQ(ticks, stopped);
}

TEST_F(TimerTest, TicksDueDuringALongHandlerAreNotQueuedUp) {
  auto* timer = new TTimer(form.get());
  timer->SetInterval(2);
  std::vector<int> calls;
  timer->OnTimer = [&](TObject*) {
    calls.push_back(1);
    if (calls.size() == 1) QThread::msleep(60); // about thirty intervals fall due meanwhile
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.empty(); }, 10000));
  const size_t afterLong = calls.size();
  QCoreApplication::processEvents(); // whatever is due now is delivered at once
  EXPECT_LE(calls.size() - afterLong, 1u);
  // And the timer goes on ticking as before.
  EXPECT_TRUE(QTest::qWaitFor([&] { return calls.size() >= afterLong + 3; }, 10000));
  timer->SetEnabled(false);
}

TEST_F(TimerTest, AHandlerThatRunsTheEventLoopIsNotEnteredAgain) {
  auto* timer = new TTimer(form.get());
  timer->SetInterval(1);
  // A second timer shows that events keep coming while the first one's handler runs them.
  auto* other = new TTimer(form.get());
  other->SetInterval(1);
  int otherTicks = 0;
  other->OnTimer = [&](TObject*) { ++otherTicks; };
  int depth = 0, deepest = 0, ticks = 0;
  timer->OnTimer = [&](TObject*) {
    ++ticks;
    ++depth;
    deepest = std::max(deepest, depth);
    if (ticks == 1) {
      // As a modal message box would: events are handled inside the handler, until the other
      // timer has ticked several times (so this one has fallen due as often meanwhile).
      const int start = otherTicks;
      EXPECT_TRUE(QTest::qWaitFor([&] { return otherTicks >= start + 5; }, 10000));
    }
    --depth;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 10000));
  EXPECT_EQ(deepest, 1);
  timer->SetEnabled(false);
  other->SetEnabled(false);
}

// A windowed control that counts its window timer's ticks.
class TCountingControl : public TCustomControl {
public:
  using TCustomControl::TCustomControl;
  void WindowTimer(unsigned id) override {
    ids.push_back(id);
    if (throwOnTick) throw Exception("tick failed");
  }
  std::vector<unsigned> ids; // timer ids in the order they ticked
  bool throwOnTick = false;  // the handler fails
};

TEST_F(TimerTest, WindowTimersTickUntilKilled) {
  auto* control = new TCountingControl(form.get());
  control->SetParent(form.get());
  ShowForm();
  EXPECT_FALSE(control->TriggerTimer(1));
  control->SetTimer(1, 1);
  EXPECT_TRUE(control->TimerRunning(1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return control->ids.size() >= 2; }, 10000));
  EXPECT_EQ(control->ids[0], 1u);
  control->KillTimer(1);
  EXPECT_FALSE(control->TimerRunning(1));
  const size_t killed = control->ids.size();
  Settle();
  EXPECT_EQ(control->ids.size(), killed);

  control->SetTimer(7, 400);
  control->throwOnTick = true;
  EXPECT_TRUE(control->TriggerTimer(7));
  EXPECT_EQ(control->ids.back(), 7u);
  EXPECT_EQ(errors, std::vector<std::string>{"tick failed"});
  control->KillTimer(7);
}

} // namespace

} // namespace vindral
