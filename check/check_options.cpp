/*
 * Turns the checker's command line into Check_Options. parse_check_options reads the arguments
 * once, from left to right. An argument that is not an option becomes the module, flags set
 * booleans, and the options that take a value accept it either as the next argument or after "=".
 * Counts are read through a table that points straight into the options, so a repeated option
 * simply overwrites the earlier value. After the loop, rules about the whole line are checked: a
 * module must be given, at most one long mode may be asked for, and --junit cannot go with --soak
 * or --reload.
 */
#include "check_options.h"

#include "messages.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Printed after every usage error and at the head of --help, so it must list every option the
// parser accepts.
const char CHECK_USAGE[] =
    "tarnwhistle-check [--ticks N] [--interval MS] [--dir TEXT] [--json] [--slow MS] "
    "[--timeout MS] [--junit FILE] [--watch | --soak N | --reload N] MODULE";

// The defaults are 3 ticks, no wait, 100 ms for slow and 10000 ms for the timeout. module_at and
// junit_at stay 0, which means the argument was not given.
Check_Options::Check_Options()
    : module_at(0), dir_given(false), ticks(3), interval_ms(0), json(false), junit_at(0), junit_from(0),
      slow_ms(100), timeout_ms(10000), help(false), version(false), watch(false), soak(0), reload(0)
{
}

namespace {

// Only plain decimal digits: no sign, no spaces, nothing after them.
bool read_count(const std::string& text, unsigned long& value)
{
    // The 9-digit cap keeps every value below 1000000000. That fits even a 32-bit unsigned long,
    // so strtoul cannot overflow. "007" reads as 7, while "", "+5", "5 " and "-1" all fail.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    for (char byte : text) {
        if (byte < '0' || byte > '9') {
            return false;
        }
    }
    value = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

} // namespace

bool parse_check_options(int argc, const char* const* argv, Check_Options& options,
                         std::string& error)
{
    struct Count_Option {
        const char* name;
        unsigned long* value;
        bool may_be_zero;
    };
    // may_be_zero is false for --timeout, --soak and --reload, so 0 is refused there. "--ticks 0"
    // is allowed and gives a conversation with no OnSecondChange at all.
    const Count_Option counts[] = {
        {"--ticks", &options.ticks, true},
        {"--interval", &options.interval_ms, true},
        {"--slow", &options.slow_ms, true},
        {"--timeout", &options.timeout_ms, false},
        {"--soak", &options.soak, false},
        {"--reload", &options.reload, false},
    };

    bool module_given = false;
    bool options_ended = false;
    // Starts at 1 because argv[0] is the program's name.
    for (int index = 1; index < argc; ++index) {
        std::string argument = argv[index];
        // An argument is the module when it comes after "--", is empty, does not start with '-',
        // or is "-" alone. A second such argument is an error.
        if (options_ended || argument.empty() || argument[0] != '-' || argument == "-") {
            if (module_given) {
                error = fill(tr("more than one module given: \"%s\""), {argument});
                return false;
            }
            options.module = argument;
            options.module_at = index;
            module_given = true;
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        // Returns at once, so any later arguments, even bad ones, are never read, and the
        // module-given check is skipped.
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return true;
        }
        if (argument == "--version") {
            options.version = true;
            return true;
        }
        if (argument == "--json") {
            options.json = true;
            continue;
        }
        if (argument == "--watch") {
            options.watch = true;
            continue;
        }

        // The rest take a value, as "--name VALUE" or "--name=VALUE".
        std::string name = argument;
        std::string value;
        bool has_value = false;
        // The split is at the first '=', so "--dir=a=b" gives "a=b". A flag written with a value,
        // such as "--json=1", falls through to this path and is reported as the unknown option
        // "--json".
        std::size_t equals = argument.find('=');
        if (equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            has_value = true;
        }
        const Count_Option* count = nullptr;
        for (const Count_Option& candidate : counts) {
            if (name == candidate.name) {
                count = &candidate;
            }
        }
        if (count == nullptr && name != "--dir" && name != "--junit") {
            error = fill(tr("unknown option \"%s\""), {name});
            return false;
        }
        // The next argument is taken whatever it looks like, so "--dir --json" sets dir to
        // "--json".
        if (!has_value) {
            if (index + 1 >= argc) {
                error = fill(tr("option %s needs a value"), {name});
                return false;
            }
            // The pre-increment consumes the value, so the loop does not read it again as the
            // module.
            value = argv[++index];
        }
        if (name == "--junit") {
            if (value.empty()) {
                error = fill(tr("option %s needs a file name"), {name});
                return false;
            }
            options.junit = value;
            options.junit_at = index;
            // For "--junit=r.xml" the '=' is at 7, so the name starts at character 8. For "--junit
            // r.xml" it is the whole next argument, from 0.
            options.junit_from = has_value ? equals + 1 : 0;
            continue;
        }
        // Only --dir is left at this point, and it may be empty.
        if (count == nullptr) {
            options.dir = value;
            options.dir_given = true;
            continue;
        }
        // Also rejects 0 for the options above that must be above zero. The two messages differ
        // only in saying "above 0".
        if (!read_count(value, *count->value) || (!count->may_be_zero && *count->value == 0)) {
            error = fill(count->may_be_zero ? tr("option %s needs a whole number of at most 9 digits, not \"%s\"")
                                            : tr("option %s needs a whole number of at most 9 digits, above 0, not \"%s\""),
                         {name, value});
            return false;
        }
    }
    if (!module_given) {
        error = tr("no module given");
        return false;
    }
    // Counts the long modes that were asked for; soak and reload count only when they are above 0.
    if ((options.watch ? 1 : 0) + (options.soak > 0 ? 1 : 0) + (options.reload > 0 ? 1 : 0) > 1) {
        error = tr("--watch, --soak and --reload cannot be combined");
        return false;
    }
    // The long runs report findings, not calls: a report of one test case a
    // call has nothing to say of them.
    if (!options.junit.empty() && (options.soak > 0 || options.reload > 0)) {
        error = tr("--junit reports the calls of a run and cannot be combined with --soak or --reload");
        return false;
    }
    return true;
}
