#!/usr/bin/env python3
"""The checker as its users run it: the real program against the test modules.

usage: check_cli.py CASE CHECKER MODULE_DIR WORK_DIR

MODULE_DIR holds the native test modules (korvel.dll is the recording module,
sample_module.so the sample, module_without_*.so the builds without an
export). Each case runs the checker in WORK_DIR/CASE and checks its exit code,
its transcript or JSON lines, and what the recording module received.
The Wine runs use the same cases through Checker. Exit code 0 passed, 1 failed.
"""

import copy
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from recording import VERSION_REQUEST, Script, answer_with, parse_log, sentence_request  # noqa: E402
from slow_write import write_as_linker, write_slowly  # noqa: E402

OK_ANSWER = answer_with(b"fine")

# English whatever the locale (the locale itself stays as the runs had it).
IN_ENGLISH = {"LANGUAGE": "en"}
# The environments of the two languages: the locale alone chooses.
ENGLISH_LOCALE = {"LANGUAGE": "", "LC_ALL": "", "LC_MESSAGES": "", "LANG": "C.UTF-8"}
JAPANESE_LOCALE = {"LANGUAGE": "", "LC_ALL": "", "LC_MESSAGES": "", "LANG": "ja_JP.UTF-8"}
# The same sentence in Shift_JIS and in UTF-8.
JAPANESE_SJIS = "\u3053\u3093\u306b\u3061\u306f".encode("cp932")
JAPANESE = "\u3053\u3093\u306b\u3061\u306f"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Result:
    def __init__(self, code, out, err, calls, raw_out=b""):
        self.code, self.out, self.err, self.calls = code, out, err, calls
        self.raw_out = raw_out

    def lines(self):
        """The JSON objects, one per line; every line must be one."""
        objects = []
        for number, line in enumerate(self.out.splitlines(), 1):
            try:
                objects.append(json.loads(line))
            except ValueError as error:
                raise Failure(f"output line {number} is not JSON ({error}): {line!r}")
        check(objects and objects[-1].get("type") == "summary", f"the last line is no summary: {self.out[-300:]}")
        return objects

    def __str__(self):
        return f"exit code {self.code}\n--- stdout\n{self.out}\n--- stderr\n{self.err}"


class Checker:
    """How one platform runs the checker: the command before the arguments,
    the modules as paths the checker understands, the directory text it hands
    to load for a module, and the names it gives faults."""

    def __init__(self, command, folder, modules, module_dir, faults, env=None, local_path=lambda p: p,
                 paths=None):
        self.command, self.folder, self.modules = command, folder, modules
        self.paths = paths or modules
        self.module_dir, self.faults = module_dir, faults
        self.env = dict(env or os.environ)
        # The cases read the English transcript unless they choose a language.
        self.env.update(IN_ENGLISH)
        self.local_path = local_path
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self.log = os.path.join(folder, "module.log")
        self.script = os.path.join(folder, "module.script")

    def modules_path(self, module):
        """The file of a module, as this machine names it."""
        return self.paths[module]

    def prepare(self, module, options, script):
        """The command line and environment of a run, its script written."""
        with open(self.script, "wb") as f:
            f.write(script.text if script else b"")
        if os.path.exists(self.log):
            os.remove(self.log)
        env = dict(self.env)
        env["TW_MODULE_LOG"] = self.local_path(self.log)
        env["TW_MODULE_SCRIPT"] = self.local_path(self.script)
        # Freed memory held back by AddressSanitizer would look like growth.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
        argv = self.command + list(options) + ([self.modules.get(module, module)] if module else [])
        return argv, env

    def run(self, module, *options, script=None, timeout=60):
        argv, env = self.prepare(module, options, script)
        try:
            done = subprocess.run(argv, cwd=self.folder, env=env, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{' '.join(argv)} had not ended after {timeout} s")
        calls = []
        if os.path.exists(self.log):
            with open(self.log, "rb") as f:
                calls, _ = parse_log(f.read())
        return Result(done.returncode, done.stdout.decode("utf-8", "replace"),
                      done.stderr.decode("utf-8", "replace"), calls, done.stdout)


CONVERSATION = ["library", "load", "request", "request", "request", "request", "request", "request",
                "unload", "release"]
EVENTS = ["GET Version", "OnTwOpen", "OnSecondChange", "OnSecondChange", "OnSecondChange", "OnTwClose"]


def case_clean(checker):
    """The sample module: the whole transcript, in Japanese, and exit 0."""
    result = checker.run("sample")
    check(result.code == 0, f"not a clean run:\n{result}")
    out = result.out
    for number, step in enumerate(CONVERSATION, 1):
        check(f"\n#{number} {step}" in out, f"no call #{number} {step}:\n{out}")
    for event in EVENTS[1:]:
        check(f" request {event}: " in out, f"no request for {event}:\n{out}")
    check("| SHIORI/2.0 200 OK" in out and "| ID: korvel sample" in out, f"the version answer is not shown whole:\n{out}")
    check("sentence: \u3055\u3088\u3046\u306a\u3089" in out, f"the closing sentence is not shown in Japanese:\n{out}")
    check("BREACH" not in out and "WARNING" not in out, f"findings on the sample module:\n{out}")
    check(out.rstrip().endswith("10 calls, 0 breaches, 0 warnings; no breach; exit code 0"), f"summary:\n{out}")


def case_transcript(checker):
    """Every byte sent is what the module received, in the program's order,
    and the JSON keeps every answer's bytes exactly."""
    raw = b"SHIORI/2.0 200 OK\r\nSentence: " + JAPANESE_SJIS + b"\x82\x00\xff\r\r\n\r\n"
    answers = [b"SHIORI/2.0 200 OK\r\n\r\n", OK_ANSWER, raw, answer_with(JAPANESE_SJIS), b"", b"x"]
    script = Script()
    for answer in answers:
        script.answer(answer)
    result = checker.run("recording", "--json", "--ticks", "3", script=script)
    lines = result.lines()
    calls = [line for line in lines if line["type"] == "call"]
    check([c["step"] for c in calls] == CONVERSATION, f"steps {[c['step'] for c in calls]}")
    check([c["index"] for c in calls] == list(range(1, 11)), "the calls are not numbered 1 to 10")
    requests = [c for c in calls if c["step"] == "request"]
    check([c["label"] for c in requests] == EVENTS, f"events {[c['label'] for c in requests]}")
    sent = [bytes.fromhex(c["sent_hex"]) for c in requests]
    expected = [VERSION_REQUEST] + [sentence_request(e) for e in EVENTS[1:]]
    check(sent == expected, f"the requests sent are not the program's: {sent}")
    received = [c.data for c in result.calls if c.name == "request"]
    check(received == sent, f"the module received {received}, the checker says it sent {sent}")
    check([c["sent"].encode("ascii") for c in requests] == expected, "the readable request is not the request")
    got = [bytes.fromhex(c["answer_hex"]) for c in requests]
    check(got == answers, f"the answers' bytes are not kept exactly: {got}")
    check(all(c["length"] == len(a) for c, a in zip(requests, answers)), "lengths")
    check(requests[3]["sentence"] == JAPANESE, f"the readable sentence is {requests[3]['sentence']!r}")
    check(requests[2]["answer"].startswith("SHIORI/2.0 200 OK\r\nSentence: " + JAPANESE + "\\x82\\x00\\xFF"),
          f"readable form of raw bytes: {requests[2]['answer']!r}")
    ids = {f["id"] for f in requests[2]["findings"]}
    check({"line-not-crlf", "nul-in-answer", "sentence-not-shift-jis"} <= ids, f"findings of the raw answer: {ids}")
    summary = lines[-1]
    check(summary["exit_code"] == 1 and result.code == 1, f"summary {summary}, exit code {result.code}")
    check(summary["breaches"] == sum(1 for c in calls for f in c["findings"] if f["severity"] == "breach"),
          "the summary does not count the breaches")
    load = calls[1]
    check(bytes.fromhex(load["sent_hex"]) == result.calls[0].data, "the load text is not what the module received")


def case_directory(checker):
    """The module's directory, absolute with its separator, or --dir's text."""
    result = checker.run("recording")
    check(result.calls and result.calls[0].name == "load", f"no load: {result.calls}\n{result}")
    check(result.calls[0].data == checker.module_dir("recording").encode(),
          f"load got {result.calls[0].data!r}, not {checker.module_dir('recording')!r}")
    # Any bytes at all, here a Japanese text in Shift_JIS, go over as they are.
    text = "C:\\\u30c6\u30ad\u30b9\u30c8\\".encode("cp932")
    result = checker.run("recording", b"--dir", text)
    check(result.calls and result.calls[0].data == text, f"load got {result.calls[:1]}, not {text!r}\n{result}")


# The recording module's script for each breach, the identifier and the call.
BREACHES = {
    "null-answer": (Script().line("answer-null 20"), "null-answer", 3),
    "negative-length": (Script().answer(OK_ANSWER, -5), "negative-length", 3),
    "length-beyond-block": (Script().answer(OK_ANSWER, 100000), "length-beyond-block", 3),
    # 33 bytes reported as 40: the allocator's usable size of the block is
    # 40 natively, but the module asked for 33.
    "length-in-allocator-slack": (Script().answer(b"SHIORI/2.0 200 OK\r\nSentence: \r\n\r\n", 40),
                                  "length-beyond-block", 3),
    "no-status-line": (Script().answer(b"hello\r\n\r\n"), "bad-status-line", 3),
    "unknown-status": (Script().answer(b"SHIORI/2.0 299 Odd\r\n\r\n"), "unknown-status", 3),
    "bare-lf": (Script().answer(b"SHIORI/2.0 200 OK\nID: x\n\n"), "line-not-crlf", 3),
    "no-empty-line": (Script().answer(b"SHIORI/2.0 200 OK\r\nID: x\r\n"), "no-final-empty-line", 3),
    "nul": (Script().answer(b"SHIORI/2.0 200 OK\r\nID: \x00\r\n\r\n"), "nul-in-answer", 3),
    "sentence-not-shift-jis": (Script().answer(OK_ANSWER).answer(answer_with(b"\x82")), "sentence-not-shift-jis", 4),
    "load-answers-0": (Script().load(0), "load-not-1", 2),
}


# Answers that name their charset: (the answer's header line, the sentence's
# bytes, the charset it is read in, the header's value as JSON gives it, the
# readable sentence, the findings of the call).
CHARSET_ANSWERS = {
    "utf-8-valid": (b"Charset: UTF-8\r\n", JAPANESE.encode("utf-8"), "UTF-8", "UTF-8", JAPANESE, []),
    # こ in Shift_JIS, then a word.
    "utf-8-invalid": (b"Charset: utf-8\r\n", b"\x82\xb1 ok", "UTF-8", "utf-8", "\\x82\\xB1 ok",
                      ["sentence-not-utf-8"]),
    "shift-jis-alias-lower-case": (b"Charset: windows-31j\r\n", JAPANESE.encode("cp932"), "Shift_JIS",
                                   "windows-31j", JAPANESE, []),
    "unknown-name": (b"Charset: EUC-JP\r\n", JAPANESE.encode("cp932"), "Shift_JIS", "EUC-JP", JAPANESE,
                     ["unknown-charset"]),
    "no-header": (b"", JAPANESE.encode("cp932"), "Shift_JIS", None, JAPANESE, []),
}


def case_charsets(checker):
    """Each answer is read in the charset it names: the transcript shows its
    sentence so, the JSON gives the charset as read, a UTF-8 sentence that is
    not UTF-8 is a breach and an unknown name a warning. The requests still
    say Shift_JIS."""
    failures = []
    for name, (header, sentence, charset, named, readable, findings) in CHARSET_ANSWERS.items():
        answer = b"SHIORI/2.0 200 OK\r\n" + header + b"Sentence: " + sentence + b"\r\n\r\n"
        script = Script().answer(OK_ANSWER).answer(answer).line("repeat")
        result = checker.run("recording", "--json", script=script)
        requests = [line for line in result.lines() if line.get("type") == "call" and line.get("step") == "request"]
        if len(requests) < 2:
            failures.append(f"{name}: no second request\n{result}")
            continue
        call = requests[1]
        got = (call.get("charset"), call.get("charset_header"), call.get("sentence"),
               [f["id"] for f in call["findings"]])
        exact = call.get("charset_header_hex")
        if (exact is None) != (named is None) or (named is not None and bytes.fromhex(exact) != named.encode()):
            failures.append(f"{name}: charset_header_hex {exact!r} for {named!r}")
        if got != (charset, named, readable, findings):
            failures.append(f"{name}: {got}, wanted {(charset, named, readable, findings)}")
        breach = any(f != "unknown-charset" for f in findings)
        if result.code != (1 if breach else 0):
            failures.append(f"{name}: exit code {result.code}\n{result}")
        text = checker.run("recording", script=script)
        if f"    sentence: {readable}\n" not in text.out:
            failures.append(f"{name}: the transcript does not show the sentence {readable!r}:\n{text.out}")
        sent = [c.data for c in result.calls if c.name == "request"]
        if not sent or any(b"Charset: Shift_JIS\r\n" not in data for data in sent):
            failures.append(f"{name}: the requests changed: {sent}")
    check(not failures, "\n\n".join(failures))


def case_answer_in_a_larger_block(checker):
    """An answer that ends with one extra empty line, 36 bytes reported of a
    block of 512 that the module asked for: the length lies inside the block,
    so no breach and no warning, natively as on Windows."""
    answer = b"SHIORI/2.0 200 OK\r\nSentence: x\r\n\r\n\r\n"
    check(len(answer) == 36, f"the answer has {len(answer)} bytes")
    result = checker.run("recording", "--json", script=Script().answer(answer.ljust(512, b"\xa5"), 36).line("repeat"))
    lines = result.lines()
    summary = lines[-1]
    requests = [line for line in lines if line.get("type") == "call" and line.get("step") == "request"]
    check(result.code == 0 and summary["breaches"] == 0 and summary["warnings"] == 0,
          f"findings for a length inside the block:\n{result}")
    check(requests and all(line["length"] == 36 and line["block_size"] == 512 for line in requests),
          f"the blocks are not reported as the 512 bytes asked for:\n{result}")
    check(summary["block_size_kind"] == "exact", f"block sizes are {summary['block_size_kind']}, not exact")


def case_breaches(checker):
    """Each breach is found, under its identifier, at its call, with exit 1."""
    failures = []
    for name, (script, finding, index) in BREACHES.items():
        result = checker.run("recording", script=script)
        marker = f"    BREACH {finding}: "
        block = result.out.split(f"\n#{index} ", 1)[-1].split("\n#", 1)[0]
        if result.code != 1 or marker not in block:
            failures.append(f"{name}: wanted {finding} at call #{index}, exit 1:\n{result}")
    check(not failures, "\n\n".join(failures))


def case_missing_exports(checker):
    """Each build without an export: the export is named, nothing is asked."""
    for module, name in (("without_load", "load"), ("without_unload", "unload"), ("without_request", "request")):
        result = checker.run(module, "--json")
        library = result.lines()[0]
        ids = [(f["id"], name in f["message"]) for f in library["findings"]]
        check(result.code == 1 and ids == [("missing-export", True)], f"{module}: {ids}\n{result}")
        check(not any(c.name == "request" for c in result.calls), f"{module} was asked: {result.calls}")


def case_cannot_load(checker):
    """A missing file and a file that is no library: the system's reason."""
    with open(os.path.join(checker.folder, "not-a-library.dll"), "w") as f:
        f.write("plain text\n")
    for module in ("missing.dll", "not-a-library.dll"):
        result = checker.run(module)
        check(result.code == 1 and "BREACH cannot-load: The file cannot be loaded: " in result.out,
              f"{module}:\n{result}")
        reason = result.out.split("The file cannot be loaded: ", 1)[1].split("\n", 1)[0]
        check(len(reason) > 3, f"no reason given for {module}: {reason!r}")
        if module == "not-a-library.dll":
            # The system's text names the file itself, never a placeholder.
            check(module in reason and "%1" not in reason, f"the reason for {module}: {reason!r}")


def case_warnings(checker):
    """A 200 answer without a sentence and a slow call warn but pass."""
    script = Script().answer(OK_ANSWER).answer(b"SHIORI/2.2 200 OK\r\nSender: r\r\n\r\n").line("sleep 60")
    script.answer(OK_ANSWER).line("repeat")
    result = checker.run("recording", "--slow", "20", "--ticks", "1", script=script)
    check(result.code == 0, f"warnings changed the exit code:\n{result}")
    check("#4 request OnTwOpen" in result.out and "WARNING no-sentence: " in result.out, f"no-sentence:\n{result}")
    slow = result.out.split("\n#5 ", 1)[-1].split("\n#", 1)[0]
    check("WARNING slow-call: " in slow, f"the slow call is not reported:\n{result}")


def case_crash(checker, faults=None):
    """A module that faults: the call and the fault named, what came before
    kept, exit 3; in text and in JSON."""
    for how, fault in (faults or checker.faults).items():
        script = Script().answer(OK_ANSWER).answer(OK_ANSWER).line(f"crash {how}")
        result = checker.run("recording", script=script)
        check(result.code == 3, f"crash {how}: exit code {result.code}, not 3:\n{result}")
        check("#4 request OnTwOpen" in result.out, f"crash {how}: the calls before were lost:\n{result}")
        line = "#5 request OnSecondChange: CRASH crash: the module faulted inside the call: "
        check(line + fault in result.out, f"crash {how}: no '{line}{fault}':\n{result}")
        check(result.out.rstrip().endswith("the module crashed in call #5; exit code 3"), f"crash {how}:\n{result}")
    how, fault = next(iter((faults or checker.faults).items()))
    result = checker.run("recording", "--json", script=Script().line(f"crash {how}"))
    lines = result.lines()
    crash = lines[-2]
    check(result.code == 3 and crash["type"] == "crash" and crash["index"] == 3 and fault in crash["fault"],
          f"JSON crash {crash}:\n{result}")
    check(lines[-1]["exit_code"] == 3, f"summary {lines[-1]}")


def case_timeout(checker):
    """A call that does not return: named after --timeout, exit 4."""
    script = Script().answer(OK_ANSWER).line("sleep 120000")
    result = checker.run("recording", "--timeout", "300", script=script, timeout=30)
    check(result.code == 4, f"exit code {result.code}, not 4:\n{result}")
    check("#4 request OnTwOpen: TIMEOUT timeout: the call had not returned after 300 ms." in result.out,
          f"the call is not named:\n{result}")
    result = checker.run("recording", "--json", "--timeout=300", script=script, timeout=30)
    lines = result.lines()
    check(result.code == 4 and lines[-2]["type"] == "timeout" and lines[-2]["index"] == 4, f"JSON:\n{result}")


# The test cases of the whole conversation, as the JUnit report names them
# (the library's case carries the module's path, set aside here).
JUNIT_CALLS = ["#1 library", "#2 load"] + [f"#{n} request {event}" for n, event in enumerate(EVENTS, 3)] + [
    "#9 unload", "#10 release"]
LF_ANSWER = b"SHIORI/2.0 200 OK\nID: x\n\n"

# Each run of the table: what, the script, the options, the exit code, and
# the report: (calls reported, {call number: the failure's type}, the call
# with an error and its type). Native and Windows reports must both be this.
JUNIT_RUNS = [
    ("a clean module", Script().answer(OK_ANSWER).line("repeat"), [], 0, (10, {}, None)),
    ("a module with breaches", Script().answer(LF_ANSWER).answer(OK_ANSWER).answer(b"SHIORI/2.0 299 Odd\r\n\r\n")
     .answer(OK_ANSWER).line("repeat"), [], 1,
     (10, {3: "bad-status-line line-not-crlf no-final-empty-line", 5: "unknown-status"}, None)),
    ("a module that crashes", Script().answer(OK_ANSWER).answer(OK_ANSWER).line("crash segv"), [], 3,
     (5, {}, (5, "crash"))),
    ("a module that hangs", Script().answer(LF_ANSWER).line("sleep 120000"), ["--timeout", "300"], 4,
     (4, {3: "bad-status-line line-not-crlf no-final-empty-line"}, (4, "timeout"))),
]


def junit_report(path):
    """The JUnit report parsed back: its suite, and each case's (name, the
    failure's type or None, the error's type or None). The counts and the
    time of the suite must be those of its cases."""
    check(os.path.exists(path), f"no report at {path}")
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
        suite = ElementTree.fromstring(data)
    except (UnicodeDecodeError, ElementTree.ParseError) as error:
        raise Failure(f"the report is not well-formed UTF-8 XML ({error}):\n{data!r}")
    check(not re.search(r"[\x00-\x09\x0b-\x1f\x7f]", text), f"raw control bytes in the report:\n{data!r}")
    check(suite.tag == "testsuite", f"the root is {suite.tag}, not testsuite")
    cases = []
    for case in suite.findall("testcase"):
        failure, error = case.find("failure"), case.find("error")
        check(case.get("classname") == "korvel" and float(case.get("time")) >= 0,
              f"case {case.attrib} has no class korvel or no time")
        name = case.get("name")
        cases.append(("#1 library" if name.startswith("#1 library ") else name,
                      None if failure is None else failure.get("type"),
                      None if error is None else error.get("type")))
    counts = [int(suite.get(key)) for key in ("tests", "failures", "errors")]
    check(counts == [len(cases), sum(1 for c in cases if c[1]), sum(1 for c in cases if c[2])],
          f"the suite counts {counts} for the cases {cases}")
    total = sum(float(case.get("time")) for case in suite.findall("testcase"))
    check(abs(float(suite.get("time")) - total) < 1e-5, f"the suite's time {suite.get('time')}, its cases' {total}")
    return suite, cases


def expected_cases(calls, failures, error):
    return [(JUNIT_CALLS[n - 1], failures.get(n), error[1] if error and error[0] == n else None)
            for n in range(1, calls + 1)]


def without_times(path):
    with open(path, encoding="utf-8") as f:
        return re.sub(r'time="[0-9.]+"', 'time=""', f.read())


def case_junit(checker):
    """--junit FILE: a report that a CI system reads back, for a clean
    module, breaches, a crash and a hang (written by the guard as the run
    ends there); the same in English and in Japanese; the usual output
    unchanged beside it; well-formed whatever the answer holds; a FILE that
    cannot be written is bad usage, said before the module is called."""
    report = os.path.join(checker.folder, "report.xml")
    english, japanese = in_language(checker, ENGLISH_LOCALE), in_language(checker, JAPANESE_LOCALE)
    for what, script, options, code, (calls, failures, error) in JUNIT_RUNS:
        written = {}
        for label, runner in (("English", english), ("Japanese", japanese)):
            result = runner.run("recording", "--junit", "report.xml", *options, script=script, timeout=30)
            check(result.code == code, f"{what}, {label}: exit code {result.code}, not {code}:\n{result}")
            suite, cases = junit_report(report)
            check(cases == expected_cases(calls, failures, error),
                  f"{what}, {label}: the cases\n{cases}\nnot\n{expected_cases(calls, failures, error)}")
            properties = {p.get("name"): p.get("value") for p in suite.iter("property")}
            check(properties.get("module") == checker.modules["recording"],
                  f"{what}: the module is {properties.get('module')!r}, not {checker.modules['recording']!r}")
            written[label] = without_times(report)
            os.remove(report)
        check(written["English"] == written["Japanese"],
              f"{what}: the reports differ by language:\n{written['English']}\n---\n{written['Japanese']}")
        if error and error[1] == "crash":
            message = suite.find("testcase/error").get("message")
            check(message.startswith("The module faulted inside the call: ") and checker.faults["segv"] in message,
                  f"{what}: the error's message {message!r}")
        if error and error[1] == "timeout":
            hung = suite.findall("testcase")[-1]
            check(float(hung.get("time")) == 0.3 and "300 ms" in hung.find("error").get("message"),
                  f"{what}: the hung call {hung.attrib} {hung.find('error').attrib}")
        # Beside the JSON, which stays as it is without the report.
        plain = checker.run("recording", "--json", *options, script=script, timeout=30)
        beside = checker.run("recording", "--json", "--junit", "report.xml", *options, script=script, timeout=30)
        check(call_times_aside(plain.out) == call_times_aside(beside.out) and plain.code == beside.code,
              f"{what}: the JSON changed beside the report:\n{plain}\n---\n{beside}")
        junit_report(report)

    # An answer with control bytes, markup, bytes that are no character and
    # Japanese text, in Shift_JIS and in UTF-8 (with U+FFFE and U+FFFF).
    odd = b"&<>\"'\x01\x1b\x7f"
    script = Script().answer(OK_ANSWER).answer(b"SHIORI/2.0 200 OK\r\nSentence: " + JAPANESE_SJIS + odd + b"\x82\r\n\r\n")
    script.answer(b"SHIORI/2.0 200 OK\r\nCharset: UTF-8\r\nSentence: " + JAPANESE.encode("utf-8") + odd +
                  "\ufffe\uffff".encode("utf-8") + b"\x00\r\n\r\n").line("repeat")
    result = checker.run("recording", "--junit", "report.xml", script=script)
    suite, cases = junit_report(report)
    check(result.code == 1 and cases[4][1] == "nul-in-answer", f"the odd answers: {cases}\n{result}")
    shown = [case.findtext("system-out") or "" for case in suite.findall("testcase")]
    for number, expected in ((4, "sentence: " + JAPANESE + "&<>\"'\\x01\\x1B\\x7F\\x82"),
                             (5, "sentence: " + JAPANESE + "&<>\"'\\x01\\x1B\\x7F\\xEF\\xBF\\xBE\\xEF\\xBF\\xBF\\x00")):
        check(expected in shown[number - 1], f"call #{number} shows {shown[number - 1]!r}, not {expected!r}")

    # A FILE that cannot be written: exit 2 before any call, said in the
    # user's language; also for the watch.
    for runner, words in ((english, "cannot write the JUnit report"), (japanese, "JUnit の報告")):
        for options in ([], ["--watch"]):
            result = runner.run("recording", "--junit", os.path.join("no-such-folder", "report.xml"), *options,
                                timeout=30)
            check(result.code == 2 and words in result.err and "no-such-folder" in result.err and not result.calls,
                  f"an unwritable report {options}:\n{result}\ncalls: {result.calls}")
    result = checker.run("recording", "--junit", "report.xml", "--soak", "10")
    check(result.code == 2 and "--junit" in result.err and not result.calls, f"--junit with --soak:\n{result}")


def case_junit_watch(checker):
    """Under the watch each run writes the report anew: it is the last
    run's. The report lies in the module's folder, and its writes start no
    run."""
    folder, module = watched_module(checker)
    report = os.path.join(folder, "report.xml")
    process = start_watch_of(checker, module, Script().answer(OK_ANSWER).line("repeat"), "--ticks", "1",
                             "--junit", checker.local_path(report))
    seen = [""]
    try:
        read_until(process, "run 1 ended with exit code 0", 60, seen)
        _, cases = junit_report(report)
        check(len(cases) == 8 and not any(c[1] or c[2] for c in cases), f"run 1's report: {cases}")
        expect_silence(process, 3.0, "the report's writes started a run", seen)
        with open(checker.script, "wb") as f:
            f.write(Script().answer(LF_ANSWER).line("repeat").text)
        save_and_expect_run_2(process, folder, "the author's\n", seen, 1)
        _, cases = junit_report(report)
        check(len(cases) == 8 and [c[0] for c in cases if c[1]] == [f"#{n} request {e}" for n, e in
                                                                   enumerate(["GET Version", "OnTwOpen",
                                                                              "OnSecondChange", "OnTwClose"], 3)],
              f"run 2's report: {cases}")
        expect_silence(process, 3.0, "the report's writes started a run", seen)
    finally:
        stop(process)


def summary_of(result):
    """The one JSON object of a long run."""
    lines = result.lines()
    check(len(lines) == 1, f"{len(lines)} JSON lines, not one summary:\n{result}")
    return lines[0]


def finding_ids(summary):
    return [finding["id"] for finding in summary["findings"]]


SOAK_MODULES = [
    # what, module, script, the findings, exit code
    ("the sample", "sample", None, [], 0),
    ("the recording module", "recording", Script().answer(OK_ANSWER).line("repeat"), [], 0),
    ("a cache filled once", "recording", Script().line("cache 1024 2000").answer(OK_ANSWER).line("repeat"), [], 0),
    ("a block lost per request", "recording", Script().line("leak 300").answer(OK_ANSWER).line("repeat"),
     ["memory-growth"], 1),
]


def case_soak(checker):
    """The soak: clean modules stay clean, a module that loses a block per
    request is found; findings are counted once with their first call."""
    for what, module, script, findings, code in SOAK_MODULES:
        result = checker.run(module, "--soak", "20000", "--json", script=script, timeout=120)
        summary = summary_of(result)
        check(result.code == code and finding_ids(summary) == findings,
              f"{what}: exit code {result.code}, findings {finding_ids(summary)}:\n{result}")
        check(summary["ticks"] == 20000 and summary["calls"] == 20007 and summary["calls_per_second"] > 0,
              f"{what}: the counts are wrong:\n{result}")
        call = summary["call_us"]
        check(0 < call["median"] <= call["p99"] <= call["max"], f"{what}: the call times {call}")
        memory = summary["memory"]
        check(memory["samples"] >= 100 and memory["after_warmup"] > 0 and memory["warmup_ticks"] == 1000,
              f"{what}: memory {memory}")
    # Every request answered in breach of the contract: one finding each,
    # counted, with the first call that showed it.
    script = Script().answer(b"SHIORI/2.0 200 OK\nSentence: x\n\n").line("repeat")
    summary = summary_of(checker.run("recording", "--soak", "5000", "--json", script=script))
    crlf = [f for f in summary["findings"] if f["id"] == "line-not-crlf"]
    check(len(crlf) == 1 and crlf[0]["count"] == 5003 and crlf[0]["first"] == "#3 request GET Version",
          f"line-not-crlf is not counted once: {summary['findings']}")
    # A fault or a hang in a tick names the tick. Version and OnTwOpen take
    # the first two answers, so the sixth request is tick 4.
    def five_answers_then(directive):
        script = Script()
        for _ in range(5):
            script.answer(OK_ANSWER)
        return script.line(directive)

    result = checker.run("recording", "--soak", "100", script=five_answers_then("crash segv"))
    check(result.code == 3 and "tick 4: CRASH crash: the module faulted inside OnSecondChange: SIGSEGV"
          in result.out and result.out.endswith("soak ended: the module crashed; exit code 3\n"),
          f"the crash in a tick:\n{result}")
    result = checker.run("recording", "--soak", "100", "--json", "--timeout", "300",
                         script=five_answers_then("sleep 120000"), timeout=30)
    lines = result.lines()
    check(result.code == 4 and lines[-2]["type"] == "timeout" and lines[-2]["tick"] == 4
          and lines[-1]["exit_code"] == 4, f"the hang in a tick:\n{result}")
    result = checker.run("sample", "--soak", "3000")
    check(result.code == 0 and "soak: 3000 ticks in" in result.out and "99th percentile" in result.out
          and "findings: none" in result.out and "\r" not in result.out,
          f"the report for people:\n{result}")


def case_soak_leak(checker):
    """The one soak run under Wine: a module that loses a block per request."""
    script = Script().line("leak 300").answer(OK_ANSWER).line("repeat")
    result = checker.run("recording", "--soak", "20000", "--json", script=script, timeout=120)
    summary = summary_of(result)
    check(result.code == 1 and finding_ids(summary) == ["memory-growth"],
          f"exit code {result.code}, findings {finding_ids(summary)}:\n{result}")


RELOAD_MODULES = [
    ("the sample", "sample", None, [], 0),
    ("memory lost on every load", "recording", Script().line("leak-load 65536").answer(OK_ANSWER).line("repeat"),
     ["reload-growth"], 1),
    ("other answers after a reload", "recording",
     Script().line("differ-after-reload").answer(OK_ANSWER).line("repeat"), ["reload-differs"], 1),
]


def case_reload(checker):
    """Reload cycles: the sample is clean; growth per load and answers that
    change after a reload are found; a crash names its cycle."""
    for what, module, script, findings, code in RELOAD_MODULES:
        result = checker.run(module, "--reload", "12", "--json", script=script, timeout=120)
        summary = summary_of(result)
        if module == "sample" and "ASAN_OPTIONS" in os.environ:
            # AddressSanitizer keeps about 44 KiB of its own for every load
            # of an instrumented library: growth that is not the module's.
            summary["findings"] = [f for f in summary["findings"] if f["id"] != "reload-growth"]
            result.code = 1 if summary["findings"] else 0
        check(result.code == code and finding_ids(summary) == findings,
              f"{what}: exit code {result.code}, findings {finding_ids(summary)}:\n{result}")
        check(summary["cycles"] == 12 and summary["calls"] == 12 * 8, f"{what}: the counts:\n{result}")
    differs = summary["findings"][0]
    check(differs["first"] == "cycle 2" and "500" in differs["message"], f"reload-differs: {differs}")
    result = checker.run("recording", "--reload", "5", script=Script().line("crash-second-load"))
    check(result.code == 3 and "cycle 2, #10 load: CRASH crash:" in result.out
          and "the module crashed in cycle 2; exit code 3" in result.out, f"the crash:\n{result}")


def case_soak_interval(checker):
    """A pause between ticks longer than --timeout is the checker's own: only
    the time inside a call counts toward the timeout."""
    result = checker.run("sample", "--soak", "3", "--interval", "400", "--timeout", "150")
    check(result.code == 0 and "TIMEOUT" not in result.out and "soak: 3 ticks in" in result.out,
          f"a healthy module called hung:\n{result}")


def case_too_few_samples(checker):
    """Too short a soak or too few reload cycles: memory is not measured and
    nothing is decided from it, in the report, the JSON and --help."""
    leak = Script().line("leak-load 1048576").answer(OK_ANSWER).line("repeat")
    result = checker.run("recording", "--reload", "4", script=leak)
    check(result.code == 0 and "not measured: 4 cycles, at least 11 needed" in result.out
          and "findings: none" in result.out, f"--reload 4:\n{result}")
    memory = summary_of(checker.run("recording", "--reload", "5", "--json", script=leak))["memory"]
    check(memory["measured"] is False and memory["needed"] == 11 and "growth_per_cycle" not in memory,
          f"--reload 5 in JSON: {memory}")
    result = checker.run("sample", "--soak", "1000")
    check(result.code == 0 and "not measured: 1000 ticks, at least 2000 needed" in result.out,
          f"--soak 1000:\n{result}")
    memory = summary_of(checker.run("sample", "--soak", "1999", "--json"))["memory"]
    check(memory["measured"] is False and memory["needed"] == 2000, f"--soak 1999 in JSON: {memory}")
    help_text = checker.run(None, "--help").out
    check("judged from 2000 ticks on" in help_text and "judged from 11 cycles on" in help_text,
          f"--help does not say what a verdict needs:\n{help_text}")


def case_foreign_block(checker):
    """An answer that is no block of the module's (its static data, or the
    request's block it has freed) faults where the program sizes or frees
    it: a crash of that call, exit 3, the calls before it kept."""
    for directive in ("answer-static 33", "answer-request-block 20"):
        result = checker.run("recording", script=Script().line(directive))
        check(result.code == 3 and "\n#2 load: " in result.out
              and "#3 request GET Version: CRASH crash: the module faulted inside the call: " in result.out
              and result.out.rstrip().endswith("the module crashed in call #3; exit code 3"),
              f"{directive}:\n{result}")


# Every entry of the C library that makes a block a module may answer with.
ALLOCATORS = ["malloc", "calloc", "realloc", "reallocarray", "aligned_alloc", "posix_memalign", "memalign",
              "valloc", "pvalloc"]


def case_answers_from_allocators(checker):
    """A module that frees the request's block and answers from any of the
    C library's allocators (which may hand the same memory back) keeps the
    contract: no crash, no finding, exit 0, and each answer read whole."""
    failures = []
    for allocator in ALLOCATORS:
        result = checker.run("recording", "--json", "--ticks", "2",
                             script=Script().answer_from(allocator, OK_ANSWER).line("repeat"))
        try:
            lines = result.lines()
            requests = [line for line in lines if line.get("type") == "call" and line.get("step") == "request"]
            summary = lines[-1]
            if not (result.code == 0 and summary["breaches"] == 0 and summary["warnings"] == 0 and len(requests) == 5
                    and all(bytes.fromhex(r["answer_hex"]) == OK_ANSWER for r in requests)):
                failures.append(f"{allocator}:\n{result}")
        except Failure as failure:
            failures.append(f"{allocator}: {failure}\n{result}")
    check(not failures, "\n\n".join(failures))


def read_until(process, pattern, timeout, seen):
    """Reads the process's output until it holds the pattern; fails with
    what it saw after timeout seconds."""
    deadline = time.monotonic() + timeout
    while pattern not in seen[0]:
        left = deadline - time.monotonic()
        check(left > 0, f"waited {timeout} s for {pattern!r}; the output:\n{seen[0]}")
        ready, _, _ = select.select([process.stdout], [], [], left)
        if ready:
            chunk = os.read(process.stdout.fileno(), 65536).decode("utf-8", "replace")
            check(chunk, f"the watch ended before {pattern!r}; the output:\n{seen[0]}")
            seen[0] += chunk


def case_watch(checker, interrupt=True):
    """The watch: a run at start, one after a change, one for two files
    changed at once, none for what the module writes itself (its log lies in
    the watched folder); Ctrl+C ends it with the last run's exit code."""
    folder = os.path.join(checker.folder, "watched")
    os.makedirs(folder)
    module = os.path.join(folder, os.path.basename(checker.modules_path("recording")))
    shutil.copy(checker.modules_path("recording"), module)
    argv, env = checker.prepare(checker.local_path(module), ["--watch", "--ticks", "1"],
                                Script().answer(OK_ANSWER).line("repeat"))
    env["TW_MODULE_LOG"] = checker.local_path(os.path.join(folder, "module.log"))
    process = subprocess.Popen(argv, cwd=checker.folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seen = [""]  # all the output so far
    try:
        read_until(process, "run 1 ended with exit code 0", 60, seen)
        with open(os.path.join(folder, "names.dic"), "w") as f:
            f.write("one\n")
        read_until(process, "run 2 ended with exit code 0", 60, seen)
        check("changed: names.dic" in seen[0], f"run 2 does not name the file:\n{seen[0]}")
        for name in ("a.dic", "b.dic"):
            with open(os.path.join(folder, name), "w") as f:
                f.write("two\n")
        read_until(process, "run 3 ended with exit code 0", 60, seen)
        check("changed: a.dic b.dic" in seen[0] or "changed: b.dic a.dic" in seen[0],
              f"run 3 does not name both files:\n{seen[0]}")
        if not interrupt:
            return
        # Quiet now: the module's own log, written in every run, starts none.
        ready, _, _ = select.select([process.stdout], [], [], 1.0)
        if ready:
            raise Failure(f"the watch went on by itself: {os.read(process.stdout.fileno(), 65536)!r}")
        process.send_signal(signal.SIGINT)
        try:
            code = process.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("the watch did not end on Ctrl+C")
        check(code == 0, f"the watch ended with {code}, not the last run's 0")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def start_watch(checker, script, *options):
    argv, env = checker.prepare("recording", ["--watch", "--ticks", "1", *options], script)
    return subprocess.Popen(argv, cwd=checker.folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def case_watch_run_ends(checker, signals=True):
    """A run that Ctrl+C ended (the run heard it before the watch did) ends
    the watch, with no run that finished on its own; natively, a run that a
    signal ended is reported as that, and counted as a shell counts it."""
    process = start_watch(checker, Script().line("crash interrupt"))
    try:
        code = process.wait(60)
    except subprocess.TimeoutExpired:
        process.kill()
        raise Failure(f"the watch went on after its run was ended by Ctrl+C: "
                      f"{process.communicate()[0].decode('utf-8', 'replace')}")
    out = process.stdout.read().decode("utf-8", "replace")
    check(code == 130 and "ended with" not in out, f"exit code {code}:\n{out}")
    if not signals:
        return
    process = start_watch(checker, Script().line("crash kill"))
    seen = [""]
    try:
        read_until(process, "== run 1 ended by the signal SIGKILL", 60, seen)
        process.send_signal(signal.SIGINT)
        code = process.wait(30)
        check(code == 128 + 9, f"the watch ended with {code}, not 137 for the run that SIGKILL ended:\n{seen[0]}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def watched_module(checker, folder_name="watched"):
    """A folder holding a copy of the recording module; the module's path."""
    folder = os.path.join(checker.folder, folder_name)
    os.makedirs(folder, exist_ok=True)
    module = os.path.join(folder, os.path.basename(checker.modules_path("recording")))
    shutil.copy(checker.modules_path("recording"), module)
    return folder, module


def start_watch_of(checker, module, script, *options):
    argv, env = checker.prepare(checker.local_path(module), ["--watch", *options], script)
    env["TW_MODULE_LOG"] = checker.local_path(os.path.join(os.path.dirname(module), "module.log"))
    return subprocess.Popen(argv, cwd=checker.folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def stop(process):
    if process.poll() is None:
        process.kill()
        process.wait()


def expect_silence(process, seconds, what, seen):
    """Fails with what was said when the watch says anything within the
    seconds."""
    ready, _, _ = select.select([process.stdout], [], [], seconds)
    if ready:
        raise Failure(f"{what}: {os.read(process.stdout.fileno(), 65536)!r}\nthe output before:\n{seen[0]}")


def save_and_expect_run_2(process, folder, text, seen, code=0):
    """The author saves names.dic: run 2 comes from it alone."""
    with open(os.path.join(folder, "names.dic"), "w") as f:
        f.write(text)
    read_until(process, f"run 2 ended with exit code {code}", 60, seen)
    run2 = seen[0].split("run 2", 1)[1]
    check(run2.startswith(", changed: names.dic\n"), f"run 2 did not come from names.dic alone:\n{seen[0]}")


# Files named in another script than ASCII, in the locale the checker runs
# in (under Wine the locale chooses the ANSI code page: 932 for Japanese,
# 1252 otherwise): a file edited in a subfolder, and a file made.
NAMES_IN_ANY_SCRIPT = [
    ("ja_JP.UTF-8", "dic/\u8f9e\u66f8.txt", "\u8f9e\u66f82.txt"),
    ("C.UTF-8", "dic/\u00e9t\u00e9.txt", "caf\u00e9.txt"),
    ("ja_JP.UTF-8", "dic/caf\u00e9.txt", "\u00e9t\u00e9.txt"),
]


def case_watch_names(checker):
    """Files whose names are not ASCII: each edit, and each file made,
    starts exactly one run that names it; the file beside them with an ASCII
    name changes nothing."""
    for number, (locale, edited, made) in enumerate(NAMES_IN_ANY_SCRIPT):
        folder, module = watched_module(checker, f"ww{number}")
        os.makedirs(os.path.join(folder, "dic"), exist_ok=True)
        for name in ("dic/a.txt", edited):
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write("one\n")
        argv, env = checker.prepare(checker.local_path(module), ["--watch", "--ticks", "1"],
                                    Script().answer(OK_ANSWER).line("repeat"))
        env["TW_MODULE_LOG"] = checker.local_path(os.path.join(checker.folder, f"module{number}.log"))
        env.update({"LANG": locale, "LC_ALL": locale})
        process = subprocess.Popen(argv, cwd=checker.folder, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        seen = [""]
        try:
            read_until(process, "run 1 ended with exit code 0", 60, seen)
            for run, (name, mode) in enumerate(((edited, "a"), (made, "w")), 2):
                with open(os.path.join(folder, name), mode, encoding="utf-8") as f:
                    f.write("two\n")
                read_until(process, f"run {run} ended with exit code 0", 30, seen)
                changed = seen[0].split(f"run {run}, changed:", 1)[1].split("\n", 1)[0].split()
                check(name in changed, f"{locale}: run {run} does not name {name}:\n{seen[0]}")
                expect_silence(process, 2.0, f"{locale}: one change of {name} started more than one run", seen)
        finally:
            stop(process)


def case_watch_author_during_run(checker):
    """The author's change made while a run is under way (in the pause
    between its two ticks) starts the next run; what the module writes in
    its calls does not."""
    folder, module = watched_module(checker)
    script = Script().answer(OK_ANSWER).line("write-own own.log").line("repeat")
    process = start_watch_of(checker, module, script, "--ticks", "2", "--interval", "1500")
    seen = [""]
    try:
        read_until(process, "#5 request OnSecondChange", 60, seen)
        save_and_expect_run_2(process, folder, "saved between two calls\n", seen)
        expect_silence(process, 2.5, "the module's own writes started a run", seen)
    finally:
        stop(process)


def case_watch_folder_back(checker):
    """The watched folder removed and made again (a clean rebuild): said
    once, then watched anew, and the change starts a run."""
    folder, module = watched_module(checker)
    process = start_watch_of(checker, module, Script().answer(OK_ANSWER).line("repeat"), "--ticks", "1")
    seen = [""]
    try:
        read_until(process, "run 1 ended with exit code 0", 60, seen)
        shutil.rmtree(folder)
        read_until(process, "is gone; waiting for it to come back", 30, seen)
        watched_module(checker)
        read_until(process, "is back; watching it again", 30, seen)
        read_until(process, "run 2 ended with exit code 0", 60, seen)
        check(seen[0].count("is gone") == 1, f"the folder's going was said more than once:\n{seen[0]}")
        with open(os.path.join(folder, "names.dic"), "w") as f:
            f.write("after the rebuild\n")
        read_until(process, "run 3 ended with exit code 0", 60, seen)
        check("changed: names.dic" in seen[0].split("run 3", 1)[1], f"run 3:\n{seen[0]}")
    finally:
        stop(process)


# What modules do to their own folder while they are loaded: the script's
# directives, the first run's exit code and the options it needs.
OWN_CHANGES = {
    "saves-on-unload": (["save-on-unload state.tmp state.dat"], 0, []),
    "lock-while-loaded": (["lock lock"], 0, []),
    "log-each-tick": (["write-own own.log"], 0, []),
    "log-then-fault": (["write-own own.log", "crash segv"], 3, []),
    "log-then-hang": (["write-own own.log", "sleep 5000"], 4, ["--timeout", "500"]),
    # A C++ engine whose state a static object's destructor saves: at the
    # end of the run's process, after the library's release.
    "saves-at-exit": (["save-at-exit state.txt"], 0, []),
    # A run long enough that its record is written anew as it goes, and
    # that the notices of its writes overflow the system's queue.
    "log-over-a-long-run": (["write-own own.log"], 0, ["--ticks", "6000"]),
}


def case_watch_own_changes(checker, name):
    """What the module does to its folder while it is loaded, in calls that
    return, crash or hang, starts no run in 5 s; the author's save then
    starts exactly one."""
    directives, code, options = OWN_CHANGES[name]
    folder, module = watched_module(checker, "own-" + name)
    script = Script().answer(OK_ANSWER)
    for directive in directives:
        script.line(directive)
    process = start_watch_of(checker, module, script.line("repeat"), "--ticks", "1", *options)
    seen = [""]
    try:
        read_until(process, f"run 1 ended with exit code {code}", 60, seen)
        expect_silence(process, 5.0, "the module's own changes started a run", seen)
        save_and_expect_run_2(process, folder, "the author's\n", seen, code)
        expect_silence(process, 2.5, "a run after the author's", seen)
    finally:
        stop(process)


def case_watch_two_on_one_folder(checker):
    """Two watches of one folder at once (the checker twice, as beside a
    window): a module that makes a lock file on load and saves through a
    temporary file on unload starts no run in the other watch, and the
    author's save starts exactly one run in each."""
    folder, module = watched_module(checker, "shared")
    script = Script().answer(OK_ANSWER).line("lock lock").line("save-on-unload state.tmp state.dat") \
        .line("save-at-exit exit.txt").line("repeat")
    first = start_watch_of(checker, module, script, "--ticks", "1")
    second = start_watch_of(checker, module, script, "--ticks", "1")
    seen = ([""], [""])
    try:
        for process, output in zip((first, second), seen):
            read_until(process, "run 1 ended with exit code 0", 60, output)
        for process, output in zip((first, second), seen):
            expect_silence(process, 5.0, "the other watch's module started a run", output)
        check(os.path.exists(os.path.join(folder, "state.dat")) and os.path.exists(os.path.join(folder, "exit.txt")),
              f"the module saved nothing: {sorted(os.listdir(folder))}")
        with open(os.path.join(folder, "names.dic"), "w") as f:
            f.write("the author's\n")
        for process, output in zip((first, second), seen):
            read_until(process, "run 2 ended with exit code 0", 60, output)
            check(output[0].split("run 2", 1)[1].startswith(", changed: names.dic\n"),
                  f"run 2 did not come from names.dic alone:\n{output[0]}")
        for process, output in zip((first, second), seen):
            expect_silence(process, 3.0, "a run after the author's one save", output)
    finally:
        stop(first)
        stop(second)


def case_watch_slow_write(checker, writer=write_slowly):
    """The module file removed, then written anew slowly (in pieces, open
    throughout, with a pause longer than the quiet time; or in the GNU
    linker's order, its header last): no run of the incomplete file (no
    crash, no file that cannot be loaded), the wait said once, and one run
    once the file is whole, which passes."""
    folder, module = watched_module(checker, "slow")
    with open(module, "rb") as f:
        data = f.read()
    process = start_watch_of(checker, module, Script().answer(OK_ANSWER).line("repeat"), "--ticks", "1")
    seen = [""]
    try:
        read_until(process, "run 1 ended with exit code 0", 60, seen)
        os.remove(module)
        writer(module, data)
        written = len(seen[0])
        deadline = time.monotonic() + 30
        while "ended with exit code 0" not in seen[0][written:]:
            check(time.monotonic() < deadline, f"no run passed after the file was whole:\n{seen[0]}")
            ready, _, _ = select.select([process.stdout], [], [], 0.5)
            if ready:
                seen[0] += os.read(process.stdout.fileno(), 65536).decode("utf-8", "replace")
        ready, _, _ = select.select([process.stdout], [], [], 2.5)
        if ready:
            seen[0] += os.read(process.stdout.fileno(), 65536).decode("utf-8", "replace")
        after = seen[0][written:]
        check("CRASH" not in seen[0] and "exit code 3" not in seen[0], f"a run crashed on the file:\n{seen[0]}")
        check("cannot-load" not in seen[0] and "exit code 1" not in seen[0],
              f"a run loaded the incomplete file:\n{seen[0]}")
        heads = re.findall(r"== \d\d:\d\d:\d\d run \d+", after)
        check(len(heads) == 1, f"{len(heads)} runs after the file was whole, not one:\n{seen[0]}")
        # Each wait is said once (a file still written, then not whole yet, are two).
        waits = [line for line in seen[0].splitlines() if line.endswith("; the run starts once it is whole")]
        check(len(waits) == len(set(waits)), f"a wait was said more than once:\n{seen[0]}")
    finally:
        stop(process)


def case_watch_loads_a_copy(checker):
    """Each run loads a checked copy of the module, never the module file
    itself (a writer may be making it anew); the transcript still names the
    module, and a module file that is gone is not loaded in its place."""
    folder, module = watched_module(checker, "copied")
    origin = os.path.join(checker.folder, "origin.txt")
    argv, env = checker.prepare(checker.local_path(module), ["--watch", "--ticks", "1"],
                                Script().answer(OK_ANSWER).line("repeat"))
    env["TW_MODULE_ORIGIN"] = checker.local_path(origin)
    process = subprocess.Popen(argv, cwd=checker.folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seen = [""]
    try:
        read_until(process, "run 1 ended with exit code 0", 60, seen)
        check(f"#1 library {checker.local_path(module)}: loaded" in seen[0], f"the module is not named:\n{seen[0]}")
        with open(origin, encoding="utf-8", errors="replace") as f:
            loaded = f.read().split(" ", 1)[1].strip()
        check(loaded != checker.local_path(module) and os.path.basename(loaded.replace("\\", "/")).lower() == "korvel.dll",
              f"the run loaded {loaded}, not a copy of {module}")
        os.remove(module)
        read_until(process, "run 2 ended with exit code 1", 60, seen)
        reason = seen[0].split("BREACH cannot-load: ", 1)[-1].split("\n", 1)[0]
        check(checker.local_path(module) not in reason, f"the module file itself was loaded: {reason}")
    finally:
        stop(process)


def case_watch_helper_library(checker):
    """A module that finds a library of its own beside it ($ORIGIN): the
    checker loads it, with --watch as without."""
    folder = os.path.join(checker.folder, "helped")
    os.makedirs(folder, exist_ok=True)
    built = os.path.dirname(checker.modules_path("with_helper"))
    for name in os.listdir(built):
        shutil.copy(os.path.join(built, name), folder)
    module = os.path.join(folder, "korvel.dll")
    result = checker.run(module, "--ticks", "1", script=Script().answer(OK_ANSWER).line("repeat"))
    check(result.code == 0, f"without --watch:\n{result}")
    process = start_watch_of(checker, module, Script().answer(OK_ANSWER).line("repeat"), "--ticks", "1")
    seen = [""]
    try:
        read_until(process, "run 1 ended with exit code 0", 60, seen)
    finally:
        stop(process)


def case_watch_folder_replaced(checker):
    """The watched folder moved away and another one, with the module and
    its files already in it, renamed into its place: one run, no more."""
    folder, module = watched_module(checker, "swapped")
    process = start_watch_of(checker, module, Script().answer(OK_ANSWER).line("repeat"), "--ticks", "1")
    seen = [""]
    try:
        read_until(process, "run 1 ended with exit code 0", 60, seen)
        staged, old = folder + "-new", folder + "-old"
        for path in (staged, old):
            shutil.rmtree(path, ignore_errors=True)
        shutil.copytree(folder, staged)
        with open(os.path.join(staged, "names.dic"), "w") as f:
            f.write("in the new folder\n")
        os.rename(folder, old)
        os.rename(staged, folder)
        read_until(process, "run 2 ended with exit code 0", 60, seen)
        expect_silence(process, 2.5, "more than one run for the folder", seen)
    finally:
        stop(process)


def case_japanese_path(checker):
    """A module in a folder with a Japanese name: the path, the directory
    and the names the watch saw changed are the system's text (UTF-8 here),
    shown as they are in the transcript and in JSON, never read as
    Shift_JIS; load gets the directory's bytes as they are."""
    folder, module = watched_module(checker, "\u30e2\u30b8\u30e5\u30fc\u30eb dir")
    script = Script().answer(OK_ANSWER).line("repeat")
    result = checker.run(module, "--ticks", "1", script=script)
    for text in (f"module: {module}\n", f'directory: "{folder}/"\n', f"#1 library {module}: loaded",
                 f'#2 load: "{folder}/" ({len((folder + "/").encode())} bytes), answered 1'):
        check(text in result.out, f"no {text!r}:\n{result}")
    check(result.calls and result.calls[0].data == (folder + "/").encode(), f"load got {result.calls[:1]}")
    lines = checker.run(module, "--json", "--ticks", "1", script=script).lines()
    library, load, summary = lines[0], lines[1], lines[-1]
    check(library["label"] == module and library["sent"] == module, f"the library's call: {library}")
    check(load["sent"] == folder + "/", f"the load's call: {load}")
    check(summary["module"] == module and summary["directory"] == folder + "/"
          and bytes.fromhex(summary["directory_hex"]) == (folder + "/").encode(), f"the summary: {summary}")
    process = start_watch_of(checker, module, script, "--ticks", "1")
    seen = [""]
    try:
        read_until(process, f"run 1 ended with exit code 0; watching {folder}/ ", 60, seen)
        with open(os.path.join(folder, "\u8f9e\u66f8.dic"), "w") as f:
            f.write("\u3053\u3093\u306b\u3061\u306f\n")
        read_until(process, "run 2 ended", 60, seen)
        check("changed: \u8f9e\u66f8.dic\n" in seen[0], f"the changed name:\n{seen[0]}")
    finally:
        stop(process)


# An English Windows: its ANSI code page (1252) has no Japanese.
ENGLISH_WINDOWS = {"LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8"}


def case_path_outside_code_page(checker):
    """On an English Windows: a module whose file name that code page cannot
    write is loaded by its path in UTF-16, and the transcript, the JSON and
    the watch's runs name it in UTF-8; load gets its folder, which the code
    page can write. A folder it cannot write is refused (exit code 2) rather
    than handed to load wrong, unless --dir gives load's text."""
    english = dict(checker.env, **ENGLISH_WINDOWS)
    saved, checker.env = checker.env, english
    try:
        folder = os.path.join(checker.folder, "modules")
        os.makedirs(folder, exist_ok=True)
        module = os.path.join(folder, "korvel \u30c6\u30b9\u30c8.dll")
        shutil.copy(checker.modules_path("recording"), module)
        named, dir_text = checker.local_path(module), checker.local_path(folder) + "\\"
        script = Script().answer(OK_ANSWER).line("repeat")
        result = checker.run(named, "--ticks", "1", script=script)
        check(result.code == 0, f"not a clean run:\n{result}")
        for text in (f"module: {named}\n", f"#1 library {named}: loaded", f'#2 load: "{dir_text}"'):
            check(text in result.out, f"no {text!r}:\n{result}")
        check(result.calls and result.calls[0].data == dir_text.encode("cp1252"), f"load got {result.calls[:1]}")
        summary = checker.run(named, "--json", "--ticks", "1", script=script).lines()[-1]
        check(summary["module"] == named and summary["exit_code"] == 0, f"the summary: {summary}")
        process = start_watch_of(checker, module, script, "--ticks", "1")
        seen = [""]
        try:
            read_until(process, "run 1 ended with exit code 0", 60, seen)
            check(f"module: {named}\n" in seen[0], f"the watch's run:\n{seen[0]}")
        finally:
            stop(process)

        japanese = os.path.join(checker.folder, "\u30e2\u30b8\u30e5\u30fc\u30eb")
        os.makedirs(japanese, exist_ok=True)
        shutil.copy(checker.modules_path("recording"), os.path.join(japanese, "korvel.dll"))
        named = checker.local_path(os.path.join(japanese, "korvel.dll"))
        result = checker.run(named, script=script)
        check(result.code == 2 and "the module's folder \"" + checker.local_path(japanese) + "\\\" has characters"
              in result.err and not result.calls, f"a folder the code page cannot write:\n{result}")
        result = checker.run(named, "--dir", "given", "--ticks", "1", script=script)
        check(result.code == 0 and result.calls and result.calls[0].data == b"given", f"with --dir:\n{result}")
    finally:
        checker.env = saved


def case_module_through_link(checker):
    """A MODULE named through a link keeps the link's folder: load gets it,
    and the watch watches it."""
    folder, module = watched_module(checker, "build")
    engine = os.path.join(checker.folder, "engine")
    os.makedirs(engine, exist_ok=True)
    link = os.path.join(engine, "korvel.dll")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(module, link)
    result = checker.run(link, "--ticks", "1", script=Script().answer(OK_ANSWER).line("repeat"))
    check(result.code == 0 and f'directory: "{engine}/"' in result.out, f"the directory is not the link's:\n{result}")
    check(result.calls and result.calls[0].data == (engine + "/").encode(), f"load got {result.calls[:1]}")
    process = start_watch_of(checker, link, Script().answer(OK_ANSWER).line("repeat"), "--ticks", "1")
    seen = [""]
    try:
        read_until(process, f"watching {engine}/ ", 60, seen)
        with open(os.path.join(engine, "names.dic"), "w") as f:
            f.write("beside the link\n")
        read_until(process, "run 2 ended", 60, seen)
    finally:
        stop(process)


def case_watch_links_inside(checker):
    """Links in the watched folder, two that lead back to it and one to a
    folder outside: the watch starts at once, an edit in a folder under it
    is one run named by the folder's real name, and a change in the folder
    outside starts none (a link is never followed)."""
    folder, module = watched_module(checker, "linked")
    os.makedirs(os.path.join(folder, "dic"), exist_ok=True)
    outside = os.path.join(checker.folder, "shared")
    os.makedirs(outside, exist_ok=True)
    for name, target in (("a", "."), ("b", "."), ("shared", outside)):
        os.symlink(target, os.path.join(folder, name))
    process = start_watch_of(checker, module, Script().answer(OK_ANSWER).line("repeat"), "--ticks", "1")
    seen = [""]
    try:
        read_until(process, "run 1 ended with exit code 0", 30, seen)
        with open(os.path.join(folder, "dic", "words.txt"), "w") as f:
            f.write("one\n")
        read_until(process, "run 2 ended with exit code 0", 30, seen)
        check(seen[0].split("run 2", 1)[1].startswith(", changed: dic/words.txt\n"),
              f"run 2 did not come from dic/words.txt alone:\n{seen[0]}")
        with open(os.path.join(outside, "words.txt"), "w") as f:
            f.write("outside\n")
        expect_silence(process, 2.5, "a change in the folder a link leads to started a run", seen)
    finally:
        stop(process)


def case_watch_folder_link_repointed(checker):
    """The module's folder named through a link that a deploy re-points (a
    new link renamed over it): one run for the switch; the folder left is no
    longer watched, the new one is."""
    first, _ = watched_module(checker, "b1")
    second, _ = watched_module(checker, "b2")
    link = os.path.join(checker.folder, "cur")
    os.symlink("b1", link)
    module = os.path.join(link, os.path.basename(checker.modules_path("recording")))
    process = start_watch_of(checker, module, Script().answer(OK_ANSWER).line("repeat"), "--ticks", "1")
    seen = [""]
    try:
        read_until(process, "run 1 ended with exit code 0", 30, seen)
        os.symlink("b2", link + ".new")
        os.rename(link + ".new", link)
        read_until(process, "run 2 ended with exit code 0", 30, seen)
        with open(os.path.join(first, "names.dic"), "w") as f:
            f.write("in the folder left\n")
        expect_silence(process, 2.5, "a second run for the switch, or one from the folder left", seen)
        with open(os.path.join(second, "names.dic"), "w") as f:
            f.write("in the new folder\n")
        read_until(process, "run 3 ended with exit code 0", 30, seen)
        check(seen[0].split("run 3", 1)[1].startswith(", changed: names.dic\n"), f"run 3:\n{seen[0]}")
    finally:
        stop(process)


def case_watch_temporary_folder_inside(checker):
    """TMPDIR inside the watched folder: the private copies made there are
    never watched, and each of three edits of a dictionary in a folder under
    the module's is one run of its own."""
    folder, module = watched_module(checker, "with-tmp")
    for name in ("dic", "tmp"):
        os.makedirs(os.path.join(folder, name), exist_ok=True)
    argv, env = checker.prepare(checker.local_path(module), ["--watch", "--ticks", "1"],
                                Script().answer(OK_ANSWER).line("repeat"))
    env["TW_MODULE_LOG"] = os.path.join(folder, "module.log")
    env["TMPDIR"] = os.path.join(folder, "tmp")
    process = subprocess.Popen(argv, cwd=checker.folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seen = [""]
    try:
        read_until(process, "run 1 ended with exit code 0", 30, seen)
        for run in (2, 3, 4):
            with open(os.path.join(folder, "dic", "words.txt"), "w") as f:
                f.write(f"edit {run}\n")
            read_until(process, f"run {run} ended with exit code 0", 30, seen)
            check(seen[0].split(f"run {run}", 1)[1].startswith(", changed: dic/words.txt\n"),
                  f"run {run} did not come from dic/words.txt alone:\n{seen[0]}")
    finally:
        stop(process)


def case_watch_folder_moved_in(checker):
    """A folder moved in whole (as after cp -r, an unpacking or a checkout):
    one run; removing a file that came in it is another."""
    folder, module = watched_module(checker, "moved-in")
    source = os.path.join(checker.folder, "src")
    os.makedirs(source, exist_ok=True)
    with open(os.path.join(source, "a.txt"), "w") as f:
        f.write("came with the folder\n")
    process = start_watch_of(checker, module, Script().answer(OK_ANSWER).line("repeat"), "--ticks", "1")
    seen = [""]
    try:
        read_until(process, "run 1 ended with exit code 0", 30, seen)
        os.rename(source, os.path.join(folder, "newdir"))
        read_until(process, "run 2 ended with exit code 0", 30, seen)
        check(seen[0].split("run 2", 1)[1].startswith(", changed: newdir\n"), f"run 2:\n{seen[0]}")
        os.remove(os.path.join(folder, "newdir", "a.txt"))
        read_until(process, "run 3 ended with exit code 0", 30, seen)
        check(seen[0].split("run 3", 1)[1].startswith(", changed: newdir/a.txt\n"), f"run 3:\n{seen[0]}")
    finally:
        stop(process)


USAGE = [
    ([], "no module given"),
    (["--ticks", "many", "m.dll"], "--ticks"),
    (["--frobnicate", "m.dll"], "unknown option \"--frobnicate\""),
    (["--timeout"], "needs a value"),
]


def case_usage(checker):
    """Bad usage: one line naming the problem and the usage, exit 2."""
    for arguments, problem in USAGE:
        result = checker.run(None, *arguments)
        err = result.err.strip()
        check(result.code == 2 and problem in err and "usage: tarnwhistle-check" in err and "\n" not in err,
              f"{arguments}:\n{result}")
    result = checker.run(None, "--help")
    check(result.code == 0 and "usage: tarnwhistle-check" in result.out and "--timeout MS" in result.out,
          f"--help:\n{result}")
    result = checker.run(None, "--version")
    check(result.code == 0 and result.out.startswith("tarnwhistle-check 1."), f"--version:\n{result}")


def in_language(checker, language):
    """The checker as it runs in that language's environment."""
    other = copy.copy(checker)
    other.env = dict(checker.env)
    other.env.update(language)
    return other


def call_times_aside(json_text):
    """The JSON report with each call's time set to 0, the one thing that
    differs between two runs of the same module, and the system's own reason
    for a library that did not load set aside: it is the system's text, in
    the system's language (which the locale changes too, under Wine and
    where the C library has translations)."""
    json_text = re.sub(r'"microseconds":[0-9]+', '"microseconds":0', json_text)
    return re.sub(r'(The file cannot be loaded: )(?:[^"\\]|\\.)*"', r'\1(set aside)"', json_text)


# Each run of the table: what it runs, and what its transcript says in
# English and in Japanese. The reports of two runs are compared, so every
# module here answers the same whatever the time (the sample's sentences
# name the minute).
LANGUAGE_RUNS = [
    ("a clean module", "recording", [], Script().answer(OK_ANSWER).line("repeat"),
     ["#1 library ", ": loaded, ", "10 calls, 0 breaches, 0 warnings; no breach; exit code 0"],
     ["#1 library ", ": 読み込みました、", "呼び出し 10 回、違反 0 件、警告 0 件。違反なし。終了コード 0"]),
    ("a module with breaches", "recording", [], Script().answer(b"SHIORI/3.0 200 OK\r\n").line("repeat"),
     ["BREACH bad-status-line: The answer does not start with a status line",
      "BREACH no-final-empty-line: The answer does not end with an empty line (CR LF CR LF).",
      "; the module breaks the contract; exit code 1"],
     ["違反 bad-status-line: 応答が CR LF で終わるステータス行",
      "違反 no-final-empty-line: 応答が空行 (CR LF CR LF) で終わっていません。",
      "。モジュールは規約に違反しています。終了コード 1"]),
    ("a module that cannot be loaded", "no-such-module.dll", [], None,
     ["BREACH cannot-load: The file cannot be loaded: "],
     ["違反 cannot-load: ファイルを読み込めません: "]),
]


def case_languages(checker, native=True):
    """The same runs in English and in Japanese: the transcript in the
    language the locale names, the JSON report the same in both (once the
    call times are set aside), the same exit codes; a usage error and the
    watch's lines in both; output to a pipe is UTF-8, natively in a
    Shift_JIS locale Shift_JIS."""
    english, japanese = in_language(checker, ENGLISH_LOCALE), in_language(checker, JAPANESE_LOCALE)
    for name, module, options, script, in_english, in_japanese in LANGUAGE_RUNS:
        said = {}
        for label, runner, expected in (("English", english, in_english), ("Japanese", japanese, in_japanese)):
            result = runner.run(module, *options, script=script)
            try:
                result.raw_out.decode("utf-8")
            except UnicodeDecodeError as error:
                raise Failure(f"{name}, {label}: the output is no UTF-8 ({error}):\n{result.raw_out!r}")
            for text in expected:
                check(text in result.out, f"{name}, {label}: no {text!r}:\n{result}")
            as_json = runner.run(module, "--json", *options, script=script)
            said[label] = (result.code, as_json.code, call_times_aside(as_json.out))
        check(said["English"][0] == said["Japanese"][0] and said["English"][1] == said["Japanese"][1],
              f"{name}: the exit codes differ: {said}")
        check(said["English"][2] == said["Japanese"][2],
              f"{name}: the JSON reports differ:\n{said['English'][2]}\n---\n{said['Japanese'][2]}")
        check(any(ord(c) > 127 for c in result.out), f"{name}: no Japanese in:\n{result.out}")

    # A usage error: the same exit code, the problem said in each language.
    for runner, words in ((english, "option --ticks needs a whole number"), (japanese, "オプション --ticks には 9 桁以内の整数")):
        result = runner.run(None, "--ticks", "x", "m.dll")
        check(result.code == 2 and words in result.err, f"usage error: no {words!r}:\n{result}")

    # The watch's own lines.
    for runner, words in ((english, "== run 1 ended with exit code 0; watching "),
                          (japanese, "== 実行 1 が終了コード 0 で終わりました。")):
        folder = os.path.join(runner.folder, "watched-" + runner.env["LANG"])
        os.makedirs(folder)
        module = os.path.join(folder, os.path.basename(runner.modules_path("recording")))
        shutil.copy(runner.modules_path("recording"), module)
        argv, env = runner.prepare(runner.local_path(module), ["--watch", "--ticks", "1"],
                                   Script().answer(OK_ANSWER).line("repeat"))
        process = subprocess.Popen(argv, cwd=runner.folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            read_until(process, words, 60, [""])
        finally:
            process.kill()
            process.wait()

    if native:
        # A terminal in a Shift_JIS locale gets Shift_JIS; the JSON report
        # stays UTF-8.
        shift_jis = in_language(checker, dict(JAPANESE_LOCALE, LANG="ja_JP.SJIS"))
        result = shift_jis.run("sample")
        text = result.raw_out.decode("cp932")
        check(result.code == 0 and "違反なし" in text, f"Shift_JIS locale:\n{text}")
        as_json = shift_jis.run("sample", "--json")
        as_json.raw_out.decode("utf-8")


CASES = {
    "languages": case_languages,
    "clean": case_clean,
    "answer-in-a-larger-block": case_answer_in_a_larger_block,
    "transcript": case_transcript,
    "directory": case_directory,
    "breaches": case_breaches,
    "charsets": case_charsets,
    "missing-exports": case_missing_exports,
    "cannot-load": case_cannot_load,
    "warnings": case_warnings,
    "crash": case_crash,
    "timeout": case_timeout,
    "usage": case_usage,
    "soak": case_soak,
    "reload": case_reload,
    "watch": case_watch,
    "soak-interval": case_soak_interval,
    "too-few-samples": case_too_few_samples,
    "foreign-block": case_foreign_block,
    "answers-from-allocators": case_answers_from_allocators,
    "watch-run-ends": case_watch_run_ends,
    "watch-author-during-run": case_watch_author_during_run,
    "watch-names": case_watch_names,
    "watch-folder-back": case_watch_folder_back,
    "module-through-link": case_module_through_link,
    "japanese-path": case_japanese_path,
    "junit": case_junit,
    "junit-watch": case_junit_watch,
}

CASES["watch-slow-write"] = case_watch_slow_write
CASES["watch-linker-write"] = lambda checker: case_watch_slow_write(checker, write_as_linker)
CASES["watch-folder-replaced"] = case_watch_folder_replaced
CASES["watch-helper-library"] = case_watch_helper_library
CASES["watch-loads-a-copy"] = case_watch_loads_a_copy
CASES["watch-two-on-one-folder"] = case_watch_two_on_one_folder
CASES["watch-links-inside"] = case_watch_links_inside
CASES["watch-folder-link-repointed"] = case_watch_folder_link_repointed
CASES["watch-temporary-folder-inside"] = case_watch_temporary_folder_inside
CASES["watch-folder-moved-in"] = case_watch_folder_moved_in
for _name in OWN_CHANGES:
    CASES["watch-own-" + _name] = (lambda n: lambda checker: case_watch_own_changes(checker, n))(_name)

NATIVE_FAULTS = {"segv": "SIGSEGV", "abort": "SIGABRT", "divide": "SIGFPE", "trap": "SIGILL", "bus": "SIGBUS"}


def native_checker(checker, module_dir, work):
    modules = {
        "recording": os.path.join(module_dir, "korvel.dll"),
        "sample": os.path.join(module_dir, "sample_module.so"),
        "without_load": os.path.join(module_dir, "module_without_load.so"),
        "without_unload": os.path.join(module_dir, "module_without_unload.so"),
        "without_request": os.path.join(module_dir, "module_without_request.so"),
        "with_helper": os.path.join(module_dir, "with_helper", "korvel.dll"),
    }
    return Checker([checker], work, modules, lambda module: os.path.dirname(modules[module]) + "/", NATIVE_FAULTS)


def main(argv):
    if len(argv) != 5 or argv[1] not in CASES:
        print(__doc__ + "cases: " + " ".join(CASES), file=sys.stderr)
        return 2
    _, case, checker, module_dir, work = argv
    try:
        CASES[case](native_checker(os.path.abspath(checker), os.path.abspath(module_dir),
                                   os.path.join(os.path.abspath(work), case)))
    except Failure as failure:
        print(f"FAILED {case}: {failure}")
        return 1
    print(f"passed {case}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
