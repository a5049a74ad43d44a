// Measurements of servo_setup on the simulated bus, run by scripts/bench: how its changes
// come out with one servo losing half its packets (one seeded run per seed), and how often
// `assign` succeeds (for a run on a loaded machine). Prints figures; asserts nothing.
//
// usage: bench_servo_setup lossy SEEDS | assign RUNS

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "servo_bus_sim/sim_process.hpp"
#include "veltra_test_support/child_process.hpp"

namespace
{

using bench::besideMe;

bool contains(const std::string & text, const std::string & part)
{
  return text.find(part) != std::string::npos;
}

// Runs the servo_setup that lies beside this program on the simulator's port, and returns once it
// has ended, with its exit status and output.
veltra_test::ChildResult tool(const servo_bus_sim::SimProcess & sim, std::vector<std::string> args)
{
  std::vector<std::string> argv = {besideMe("servo_setup"), "--port", sim.pty()};
  argv.insert(argv.end(), args.begin(), args.end());
  return veltra_test::run_child(argv);
}

// What came of one change: claimed and done, failed and not done (both honest), claimed
// but not done (a false success), or done but reported as failed.
struct Outcomes
{
  int done = 0;
  int refused = 0;
  int false_success = 0;
  int done_but_failed = 0;
};

// Each seed gets a fresh simulator. First servo 2 is told to take the lossy servo's ID, then the
// four changes are made to the lossy servo itself. Every claim of the tool is compared with what
// the simulator says the servo holds.
int lossy(int seeds)
{
  // item is the simulator command that reads the changed register, and changed is the reply that
  // proves the change was made.
  struct Change
  {
    const char * name;
    std::vector<std::string> args;
    std::vector<std::string> before;  // the servo as the change expects it, at ID 3 and 1 Mbps
    const char * item;
    const char * changed;
  };
  // Each before list sets the register to something other than the expected result, so an
  // untouched servo cannot count as done: the delay goes from 250 to 10, because 20 us is stored
  // in units of 2 us. "#3" names the simulated servo itself, whatever its present ID, and the rows
  // restore the rate that set-baud may have changed.
  const Change changes[] = {
    {"set-return-delay", {"set-return-delay", "--yes", "3", "20"}, {"set #3 5 250"}, "get #3 5",
      "ok 10"},
    {"factory-reset", {"factory-reset", "--yes", "3", "--keep-id-and-baud"}, {"set #3 5 10"},
      "get #3 5", "ok 250"},
    {"set-baud", {"set-baud", "--yes", "3", "57600"}, {"set #3 4 3"}, "get #3 4", "ok 1"},
    {"set-id (to a free ID)", {"set-id", "--yes", "3", "7"}, {"set #3 4 3", "set #3 3 3"},
      "get #3 3", "ok 7"},
  };
  int refused_taken = 0, clash_reported = 0, silent_clash = 0, other = 0;
  std::map<std::string, Outcomes> outcomes;
  for (int seed = 1; seed <= seeds; ++seed) {
    servo_bus_sim::SimProcess sim(
      SERVO_BUS_SIM_EXECUTABLE, {"--seed", std::to_string(seed), "--fault", "3:drop=50"});
    if (!sim.ready()) {
      std::fprintf(stderr, "setup: the simulator did not start\n");
      return 1;
    }
    // ID 3 is the lossy servo's: giving it to servo 2 as well must never pass unnoticed.
    const veltra_test::ChildResult taken = tool(sim, {"set-id", "--yes", "2", "3"});
    const std::string servos = sim.command("servos");
    // Taken from the simulator's own list, so it holds whatever the tool believed or reported.
    const bool shared = contains(servos, "#2:id=3") && contains(servos, "#3:id=3");
    // The reported cases come first because shared may be true there too: a clash that the tool
    // announces is not a silent one.
    if (taken.status != 0 && contains(taken.err, "already answers")) {
      ++refused_taken;
    } else if (taken.status != 0 && contains(taken.err, "two servos share ID 3")) {
      ++clash_reported;
    } else if (shared) {
      ++silent_clash;
    } else {
      ++other;
    }
    if (shared) {
      // Gives servo 2 its own ID back; otherwise the changes below, addressed to ID 3, would reach
      // two servos.
      sim.command("set #2 3 2");
    }
    for (const Change & change : changes) {
      for (const std::string & command : change.before) {
        sim.command(command);
      }
      const veltra_test::ChildResult result = tool(sim, change.args);
      const bool done = sim.command(change.item) == change.changed;
      Outcomes & o = outcomes[change.name];
      if (result.status == 0) {
        // The conditional yields the counter itself, so the increment lands in the chosen field.
        ++(done ? o.done : o.false_success);
      } else {
        ++(done ? o.done_but_failed : o.refused);
      }
    }
  }
  std::printf(
    "setup: lossy bus (servo 3 loses 50 %% of its exchanges), %d seeds\n"
    "setup: set-id 2 3 onto the lossy servo's ID: refused %d, reported as a clash %d, two "
    "servos at ID 3 unreported %d (goal 0), other %d\n",
    seeds, refused_taken, clash_reported, silent_clash, other);
  for (const Change & change : changes) {
    const Outcomes & o = outcomes[change.name];
    std::printf(
      "setup: %-22s on the lossy servo: done and reported %2d, failed and reported %2d, "
      "reported done but not done %d (goal 0), done but reported failed %d\n",
      change.name, o.done, o.refused, o.false_success, o.done_but_failed);
  }
  return 0;
}

// Plays the user of servo_setup assign: waits for each prompt, connects the servo it asks for and
// presses Enter. A failed run is counted under its reason and does not stop the others.
int assign(int runs)
{
  int passed = 0;
  std::map<std::string, int> failures;
  for (int run = 0; run < runs; ++run) {
    servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, {"--fresh", "4", "--unplugged"});
    if (!sim.ready()) {
      std::fprintf(stderr, "setup: the simulator did not start\n");
      return 1;
    }
    veltra_test::ChildOptions answered;
    // The tool's questions are answered with send(), which needs its standard input connected.
    answered.feed_stdin = true;
    veltra_test::ChildProcess tool_process(
      {besideMe("servo_setup"), "--port", sim.pty(), "assign"}, answered);
    bool ok = true;
    for (int k = 1; k <= 4 && ok; ++k) {
      // The servo may appear only after its prompt, since assign expects one new servo at a time.
      // The first step that fails ends the loop.
      ok = tool_process.waitForOutput("Connect servo " + std::to_string(k) + " of 4") &&
        sim.command("connect #" + std::to_string(k)) == "ok";
      tool_process.send("\n");
    }
    const int status = tool_process.wait();
    const std::string servos = sim.command("servos");
    // The comparison is exact: servo #1 must have ID 1 and so on up to 4, all connected and at 1
    // Mbps.
    const bool bus_ready = servos ==
      "ok #1:id=1,baud=1000000,connected #2:id=2,baud=1000000,connected "
      "#3:id=3,baud=1000000,connected #4:id=4,baud=1000000,connected";
    if (ok && status == 0 && bus_ready) {
      ++passed;
      continue;
    }
    // The first line that tells what went wrong.
    std::string why = "exit " + std::to_string(status);
    // Tried in this order, so the specific message wins over the general prefix. If neither is
    // found, the exit status stands as the reason.
    for (const std::string & line : {std::string("no new servo found"), std::string("servo_setup: ")}) {
      const size_t at = (tool_process.out() + tool_process.err()).find(line);
      if (at != std::string::npos) {
        const std::string text = tool_process.out() + tool_process.err();
        // Without a line end find() returns npos, and substr() then stops at the end of the text.
        why = text.substr(at, text.find('\n', at) - at);
        break;
      }
    }
    ++failures[why];
  }
  std::printf("setup: assign on the simulated bus (four fresh servos, one at a time): %d of %d "
    "passed\n", passed, runs);
  for (const auto & failure : failures) {
    std::printf("setup:   %d x %s\n", failure.second, failure.first.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char ** argv)
{
  // atoi gives 0 for text that is not a number, so such a count is refused with the usage line.
  // Usage errors exit with 2, while a simulator that does not start exits with 1.
  const int count = argc == 3 ? std::atoi(argv[2]) : 0;
  if (argc != 3 || count <= 0 ||
    (std::string(argv[1]) != "lossy" && std::string(argv[1]) != "assign"))
  {
    std::fprintf(stderr, "usage: bench_servo_setup lossy SEEDS | assign RUNS\n");
    return 2;
  }
  return std::string(argv[1]) == "lossy" ? lossy(count) : assign(count);
}
