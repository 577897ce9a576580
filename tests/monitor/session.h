// The monitor as the operator meets it: tarnsim boots the loader in fast pacing, "m" in the
// key window opens the monitor, each step types its keys and waits for its text (the next
// prompt by default), and EXIT goes back to the boot, which starts the card's MAIN.BIN.
#ifndef TARN_TESTS_MONITOR_SESSION_H
#define TARN_TESTS_MONITOR_SESSION_H

#include <string>
#include <vector>

namespace monitor_test {

struct Step {
    std::string keys;                     // typed as they are
    std::string expect = "2ndboot>>";     // then waited for ("" waits for nothing)
};
// A command line: its text and carriage return, then the next prompt.
Step line(const std::string &text);

struct Card {
    std::string sd;     // SD image; empty: the state directory's default card
    std::string usb;    // USB stick image inserted at power-on
    std::string args;   // further tarnsim options
    bool exit = true;   // type EXIT after the steps and wait for the boot to go on
    int boots = 1;
};

struct Session {
    int status = -1;      // tarnsim's exit status
    std::string console;  // everything the card sent
    std::string err;      // tarnsim's own lines
    std::string trace;
    // What followed each prompt up to the next one: the echo of the typed line and the
    // command's output. replies[0] answers the first step.
    std::vector<std::string> replies;
};

// A scratch folder of this test (the card's state directory lives in it as "card"); it
// goes when the test passed.
std::string scratch();

// Runs the steps on the card; a failed expect ends the run with status 5.
Session run(const std::vector<Step> &steps, const Card &card = {});
// The raw script form for runs that span boots; the lines are script commands.
Session runScript(const std::string &script, const Card &card = {});

// A text in the script's quoted form.
std::string quoted(const std::string &text);

}  // namespace monitor_test

#endif
