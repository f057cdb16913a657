// The JUnit XML report that CI systems read (--junit FILE), beside the
// transcript or the JSON: one test case a call, a breach its failure, a
// crash or a hang its error. The same in every language (finding messages in
// English, as the JSON gives them), UTF-8, and well-formed whatever the
// module answered. Written whole at the end of the run, or by the guard
// should a call fault or hang.
#pragma once

#include "call_record.h"
#include "os_services.h"

#include <cstdint>
#include <string>
#include <string_view>

struct Junit_Report {
    // The file (-1: no report is asked for).
    std::intptr_t file;
    // The module's file name without its extension, the class of every test
    // case; the module's path and the directory text, readable.
    std::string classname;
    std::string module;
    std::string directory;
    // The test cases of the calls done, how many, how many failed, and the
    // time they took.
    std::string cases;
    int tests;
    int failures;
    long long microseconds;
    // What the guard writes for the call in progress.
    std::string crash_head;
    std::string crash_case;
    std::string crash_end;
    std::string timeout_head;
    std::string timeout_end;
    Guard_Report guard;

    Junit_Report();
};

// Text as XML character data or an attribute's value: the bytes readable as
// UTF-8 (a byte that is not part of a UTF-8 character, and every control
// byte, as \xNN), the noncharacters U+FFFE and U+FFFF too, since XML has no
// place for them, and &, <, >, " and ' as references.
std::string xml_text(std::string_view bytes);

// The class of the test cases from the module's path: its file name without
// the extension, other dots as '_' (a CI system reads dots in a class as
// packages): "korvel" for /x/korvel.dll and for /x/korvel.so.
std::string junit_classname(const std::string& module_path);

// The test case of a call that returned.
std::string junit_case(const Call_Record& call, const std::string& classname);

// Opens the report file named on the command line: -1,
// after one line to the user on standard error, when it cannot be written.
std::intptr_t open_junit_file(const std::string& path);

// The run's module and directory, once, before the first call.
void junit_begin(Junit_Report& report, const Check_Summary& summary);
// Before each call: what the guard writes should this call fault or hang
// (a whole report, with the call's error last), handed to the guard.
void junit_arm(Junit_Report& report, const Call_Record& call, unsigned long timeout_ms);
// After each call: its test case.
void junit_add(Junit_Report& report, const Call_Record& call);
// The whole report written and the file closed; false when it could not be
// written.
bool junit_finish(Junit_Report& report);
