"""The windows' --watch end to end, the same for the native window and the
Windows program under Wine: each scenario gets a fresh run (one start of the
program in its own folder, with the recording module as korvel.dll) and what
the platform's runner offers:

  run.folder, run.start(script, arguments), run.read_calls(), run.ticks(),
  run.key(name), run.close() -> exit code, run.origins() -> [(label, path)],
  run.module_dir -> the directory text that load gets,
  run.show_sentence(sentence) -> waits until the window shows that sentence,
  run.still_ticking(seconds) -> waits for the clock line to move on so often,
  run.module_path -> the module file as the program names it,
  run.gone(path) -> whether a path as the program names it no longer exists,
  run.close_with(before_yes) -> asks to close, runs before_yes while the
  question is up, answers Yes; the exit code,
  run.build_b -> the path of a build of the recording module labelled "b",
  run.helper_module -> the build that needs a helper library, and the
  helper library, as paths,
  run.write_slowly(path, data) -> writes the file in pieces over 2 s, held
  open throughout, as a program of the platform does,
  run.start_checker(arguments, log) -> the platform's checker started on the
  run's module with the arguments, its output on a pipe, the module's calls
  in the log.
"""

import os
import re
import select
import shutil
import time

from recording import VERSION_REQUEST, ModuleLog, Script, sentence_request
from slow_write import write_as_linker
from wine_session import Failure, wait_for


def check(condition, message):
    if not condition:
        raise Failure(message)


# The module answers each tick with the first line of sentence.txt in its
# folder, and writes a file of its own on every request and on unload.
SENTENCE_FILE = "sentence.txt"
OWN_FILE = "own.log"


# What modules do to their own folder while they are loaded, as the recording
# module's directives: a log written on every request and on unload; saved
# variables written to a temporary file renamed into place on unload; a lock
# file made by load and removed by unload.
OWN_CHANGES = {
    "own-writes": [f"write-own {OWN_FILE}"],
    "own-saves-on-unload": ["save-on-unload state.tmp state.dat"],
    "own-lock": ["lock lock"],
}


def script(own=()):
    text = Script().line(f"sentence-file {SENTENCE_FILE}")
    for directive in own:
        text.line(directive)
    return text


def start_watching(run, sentence, own=(), arguments=("--watch",)):
    """Starts the run with the sentence file in place; once a tick has come,
    the number of calls so far."""
    write(run, SENTENCE_FILE, sentence)
    run.start(script(own), list(arguments))
    run.wait_ticks(1)
    return len(run.read_calls())


def wait_until_idle(run):
    """Returns while the module is idle: a moment after a tick has begun, so
    that the tick's call is long over and the next one far off. What is done
    to the folder while the module is being called is the module's own."""
    count = len(run.ticks())
    run.wait_ticks(count + 1)
    time.sleep(0.25)  # in the pause between two ticks


def write_while_idle(run, name, text):
    """Writes the file as the author would, while the module is idle."""
    wait_until_idle(run)
    write(run, name, text)


def write(run, name, text):
    with open(os.path.join(run.folder, name), "wb") as f:
        f.write(text)


def names(calls):
    return [c.name if c.name != "request" else c.data for c in calls]


RELOAD = ["request-close", "unload", "load", "version", "open"]


def reload_steps(run, calls):
    """The calls as steps of the conversation, for comparing with RELOAD."""
    steps = []
    for call in calls:
        if call.name == "load":
            check(call.data == run.module_dir, f"load got {call.data!r}, not the same directory {run.module_dir!r}")
            steps.append("load")
        elif call.name == "unload":
            steps.append("unload")
        elif call.data == VERSION_REQUEST:
            steps.append("version")
        elif call.data == sentence_request("OnTwOpen"):
            steps.append("open")
        elif call.data == sentence_request("OnTwClose"):
            steps.append("request-close")
        elif call.data == sentence_request("OnSecondChange"):
            steps.append("tick")
    return steps


def reloads(run):
    return sum(1 for c in run.read_calls() if c.name == "unload")


def wait_for_reload(run, since, timeout):
    """Waits for one whole reload after the first `since` calls: OnTwClose,
    unload, load with the same directory, the version request, OnTwOpen, in
    that order with no tick between; the time it took."""
    started = time.monotonic()

    def whole():
        steps = [s for s in reload_steps(run, run.read_calls()[since:]) if s != "tick"]
        return steps[:5] == RELOAD and steps

    wait_for("a whole reload", whole, timeout, lambda: reload_steps(run, run.read_calls()[since:]))
    steps = reload_steps(run, run.read_calls()[since:])
    first = steps.index("request-close")
    check(steps[first:first + 5] == RELOAD, f"the reload's steps are {steps[first:]}, not {RELOAD}")
    return time.monotonic() - started


def case_change(run):
    """A change of the sentence file: within 1.5 s the module sees the
    reload in order, and the next tick's new sentence is on the screen."""
    write(run, SENTENCE_FILE, b"Before the change")
    run.start(script(), ["--watch"])
    run.wait_ticks(2)
    run.show_sentence(b"Before the change")
    since = len(run.read_calls())
    write_while_idle(run, SENTENCE_FILE, b"After the change, a longer sentence")
    took = wait_for_reload(run, since, 1.5)
    check(took <= 1.5, f"the reload came {took:.2f} s after the change")
    calls = run.read_calls()
    reload_at = next(i for i in range(since, len(calls)) if calls[i].name == "unload")
    # The next tick's sentence is on the screen.
    run.wait_ticks(sum(1 for c in calls[:reload_at] if c.data == sentence_request("OnSecondChange")) + 1)
    run.show_sentence(b"After the change, a longer sentence")
    # The ticks kept their pace: the reload set no timer anew.
    calls = run.read_calls()
    before = [c.ms for c in calls[:reload_at] if c.data == sentence_request("OnSecondChange")]
    after = [c.ms for c in calls[reload_at:] if c.data == sentence_request("OnSecondChange")]
    check(before and after and after[0] - before[-1] <= 1400,
          f"the first tick after the reload came {after[0] - before[-1] if before and after else '?'} ms after "
          "the last one before it")
    check(reloads(run) == 1, f"{reloads(run)} reloads for one change")
    check(run.close() == 0, "the close after the reload did not end with 0")


def case_burst(run):
    """Five writes within 100 ms: one reload."""
    since = start_watching(run, b"one")
    wait_until_idle(run)
    for n in range(5):
        write(run, SENTENCE_FILE, b"burst %d" % n)
        time.sleep(0.02)
    wait_for_reload(run, since, 2.0)
    # Long enough for a second reload to show, were there one.
    count = len(run.ticks())
    run.wait_ticks(count + 2)
    check(reloads(run) == 1, f"{reloads(run)} reloads for one burst of five writes")
    check(run.close() == 0, "the close did not end with 0")


def case_own_changes(run, name):
    """What the module does to its own folder while it is loaded (and its
    log, which lies in the folder too): no reload in 5 s. A save of the
    author's while the module is idle still reloads, once: what the reload's
    unload and load do is the module's too."""
    start_watching(run, b"quiet", own=OWN_CHANGES[name])
    count = len(run.ticks())
    run.wait_ticks(count + 5, timeout=12)
    check(reloads(run) == 0, f"{reloads(run)} reloads from the module's own changes")
    since = len(run.read_calls())
    write_while_idle(run, SENTENCE_FILE, b"the author's")
    wait_for_reload(run, since, 1.5)
    count = len(run.ticks())
    run.wait_ticks(count + 3, timeout=10)
    check(reloads(run) == 1, f"{reloads(run)} reloads: the reload's own changes started another")
    if name == "own-writes":
        check(os.path.exists(os.path.join(run.folder, OWN_FILE)), "the module wrote no file of its own")
    elif name == "own-saves-on-unload":
        check(os.path.exists(os.path.join(run.folder, "state.dat")), "the module saved nothing on unload")
    check(run.close() == 0, "the close did not end with 0")


def case_quiet_from_the_last_write(run):
    """Writes every 200 ms for 1.5 s, each closer to the last than the
    quiet time: no reload while they go on, one after the last."""
    since = start_watching(run, b"steady")
    wait_until_idle(run)
    long_gaps = 0
    last = None
    for n in range(8):
        now = time.monotonic()
        if last is not None and now - last > 0.25:
            long_gaps += 1  # the machine was slow: a reload may be due here
        elif not long_gaps:
            check(reloads(run) == 0, f"a reload came {n} writes into a burst, before its last write")
        write(run, SENTENCE_FILE, b"step %d" % n)
        last = time.monotonic()
        time.sleep(0.2)
    wait_for_reload(run, since, 2.0)
    run.wait_ticks(len(run.ticks()) + 2)
    check(1 <= reloads(run) <= 1 + long_gaps, f"{reloads(run)} reloads for one burst of writes")
    check(run.close() == 0, "the close did not end with 0")


def case_subfolders(run):
    """A dictionary changed in a folder under the module's folder, and in a
    folder made after the watch began: a reload each."""
    os.makedirs(os.path.join(run.folder, "dic"))
    write(run, "dic/words.txt", b"one")
    since = start_watching(run, b"dictionaries")
    write_while_idle(run, "dic/words.txt", b"two")
    wait_for_reload(run, since, 1.5)
    since = len(run.read_calls())
    os.makedirs(os.path.join(run.folder, "added"))
    wait_for_reload(run, since, 1.5)
    since = len(run.read_calls())
    write_while_idle(run, "added/words.txt", b"three")
    wait_for_reload(run, since, 1.5)
    run.wait_ticks(len(run.ticks()) + 1)
    check(reloads(run) == 3, f"{reloads(run)} reloads, not one for each of the three changes")
    check(run.close() == 0, "the close did not end with 0")


def case_names_in_any_script(run):
    """Files whose names are not ASCII (Japanese, and an accent that the
    Japanese code page has no form for): a dictionary edited in a subfolder,
    and a file made, a reload each and no more; a file beside them with an
    ASCII name stays as it was."""
    os.makedirs(os.path.join(run.folder, "dic"))
    for name in ("dic/a.txt", "dic/\u8f9e\u66f8.txt"):
        write(run, name, b"one")
    since = start_watching(run, b"names")
    for name in ("dic/\u8f9e\u66f8.txt", "\u8f9e\u66f82.txt", "dic/caf\u00e9.txt"):
        wait_until_idle(run)
        with open(os.path.join(run.folder, name), "ab") as f:
            f.write(b"two")
        wait_for_reload(run, since, 1.5)
        since = len(run.read_calls())
    run.wait_ticks(len(run.ticks()) + 2)
    check(reloads(run) == 3, f"{reloads(run)} reloads, not one for each of the three changes")
    check(run.close() == 0, "the close did not end with 0")


def case_folder_replaced(run):
    """The module's folder moved away and another folder, with its files
    already in it, renamed into its place (a build that swaps in its output
    folder): one reload, and the module of the new folder answers."""
    logs = run.folder + "-logs"
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(logs)
    run.log = os.path.join(logs, "module.log")
    run.module_log = ModuleLog(run.log, Failure)
    since = start_watching(run, b"the old folder")
    staged, old = run.folder + "-new", run.folder + "-old"
    for folder in (staged, old):
        shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(run.folder, staged)
    with open(os.path.join(staged, SENTENCE_FILE), "wb") as f:
        f.write(b"the new folder")
    wait_until_idle(run)
    os.rename(run.folder, old)
    os.rename(staged, run.folder)
    wait_for_reload(run, since, 2.0)
    run.show_sentence(b"the new folder")
    run.wait_ticks(len(run.ticks()) + 2)
    check(reloads(run) == 1, f"{reloads(run)} reloads for one folder swapped in")
    check(run.close() == 0, "the close did not end with 0")
    shutil.rmtree(old, ignore_errors=True)


def case_rebuilt(run):
    """The module file replaced by a rebuilt one, renamed over it: the new
    build answers after the reload, and the file itself was never loaded."""
    since = start_watching(run, b"rebuilt")
    module = os.path.join(run.folder, "korvel.dll")
    wait_until_idle(run)
    shutil.copy(run.build_b, module + ".new")
    os.replace(module + ".new", module)
    wait_for_reload(run, since, 2.0)
    origins = wait_for("two loads in the origin file", lambda: len(run.origins()) >= 2 and run.origins(), 5)
    check([label for label, _ in origins[:2]] == ["a", "b"], f"the loads were of the builds {origins}")
    check(all(re.split(r"[\\\\/]", path)[-1].lower() == "korvel.dll" for _, path in origins), f"loaded {origins}")
    check(all(path != run.module_path for _, path in origins), f"the module file itself was loaded: {origins}")
    check(origins[0][1] != origins[1][1], f"both loads were of the same copy: {origins}")
    check(run.gone(origins[0][1]), f"the first copy {origins[0][1]} is still there after its unload")
    run.wait_ticks(len(run.ticks()) + 1)
    check(run.close() == 0, "the close did not end with 0")
    check(run.gone(origins[1][1]), f"the copy {origins[1][1]} is still there after the program ended")


def case_slow_write(run, as_linker=False):
    """The module file removed, then a new build written slowly into its
    place (or in the GNU linker's order, its header last after a long
    pause): nothing is loaded while it is incomplete (no crash, no load that
    fails), and once it is whole it is loaded once and answers."""
    since = start_watching(run, b"before")
    module = os.path.join(run.folder, "korvel.dll")
    with open(run.build_b, "rb") as f:
        build_b = f.read()
    wait_until_idle(run)
    os.remove(module)
    wait_for("the unload after the removal", lambda: reloads(run) == 1, 2.0, lambda: names(run.read_calls()[-4:]))
    loads = sum(1 for c in run.read_calls() if c.name == "load")
    if as_linker:
        write_as_linker(module, build_b)
    else:
        run.write_slowly(module, build_b)
    written = time.monotonic()
    check(sum(1 for c in run.read_calls() if c.name == "load") == loads,
          f"a load while the file was being written: {names(run.read_calls()[since:])}")
    check(run.running(), f"the program ended while the module file was being written: {run.describe()}")
    wait_for("the load of the whole file",
             lambda: [s for s in reload_steps(run, run.read_calls()[since:]) if s != "tick"][-3:] ==
             ["load", "version", "open"], 2.0, lambda: reload_steps(run, run.read_calls()[since:]))
    took = time.monotonic() - written
    origins = run.origins()
    check([label for label, _ in origins] == ["a", "b"], f"the loads were of the builds {origins}, not a then b once")
    count = len(run.ticks())
    run.wait_ticks(count + 2)
    check(sum(1 for c in run.read_calls() if c.name == "load") == loads + 1,
          f"more than one load of the new file: {names(run.read_calls()[since:])}")
    check(took <= 2.0, f"the whole file was loaded {took:.2f} s after its write ended")
    check(run.close() == 0, "the close did not end with 0")


def case_helper_library(run):
    """A module that needs a library of its own beside it (found through
    $ORIGIN natively, beside the program on Windows) loads under --watch as it
    loads without it, and again after a change."""
    for path in run.helper_module:
        shutil.copy(path, os.path.join(run.folder, "korvel.dll" if path == run.helper_module[0] else
                                       os.path.basename(path)))
    since = start_watching(run, b"helped")
    check([label for label, _ in run.origins()] == ["helper"], f"the loads were {run.origins()}")
    write_while_idle(run, SENTENCE_FILE, b"helped again")
    wait_for_reload(run, since, 1.5)
    origins = wait_for("two loads", lambda: len(run.origins()) >= 2 and run.origins(), 5)
    check([label for label, _ in origins] == ["helper", "helper"], f"the loads were {origins}")
    check(run.close() == 0, "the close did not end with 0")


def case_deleted(run):
    """The module file deleted, then put back: ticks go on without a module,
    then a reload loads it again."""
    start_watching(run, b"deleted")
    module = os.path.join(run.folder, "korvel.dll")
    kept = os.path.join(os.path.dirname(run.folder), os.path.basename(run.folder) + "-korvel.dll")
    wait_until_idle(run)
    shutil.move(module, kept)
    wait_for("the unload after the deletion", lambda: reloads(run) == 1, 2.0, lambda: names(run.read_calls()[-4:]))
    loads = sum(1 for c in run.read_calls() if c.name == "load")
    ticks = len(run.ticks())
    run.still_ticking(2)
    check(len(run.ticks()) == ticks and sum(1 for c in run.read_calls() if c.name == "load") == loads,
          "the module was called while its file was gone")
    since = len(run.read_calls())
    shutil.move(kept, module)
    wait_for("the load after the module came back",
               lambda: [s for s in reload_steps(run, run.read_calls()[since:]) if s != "tick"][:3] ==
               ["load", "version", "open"], 2.0, lambda: reload_steps(run, run.read_calls()[since:]))
    run.wait_ticks(ticks + 1)
    check(run.close() == 0, "the close did not end with 0")


def case_f5(run):
    """F5 reloads at once, with no change in the folder."""
    since = start_watching(run, b"F5")
    run.key("F5")
    took = wait_for_reload(run, since, 1.0)
    check(took <= 1.0, f"the reload came {took:.2f} s after F5")
    check(run.close() == 0, "the close did not end with 0")


def case_off(run):
    """Without --watch a change reloads nothing, and F5 does nothing."""
    start_watching(run, b"off", arguments=())
    write(run, SENTENCE_FILE, b"changed")
    run.key("F5")
    count = len(run.ticks())
    run.wait_ticks(count + 2)
    check(reloads(run) == 0 and sum(1 for c in run.read_calls() if c.name == "load") == 1,
          f"a reload without --watch: {names(run.read_calls())}")
    check(not run.origins() or len(run.origins()) == 1, "more than one load")
    check(run.close() == 0, "the close did not end with 0")


class Output:
    """What a process has written to its pipe so far."""

    def __init__(self, process):
        self.process, self.text = process, ""

    def read(self, seconds):
        ready, _, _ = select.select([self.process.stdout], [], [], seconds)
        if ready:
            chunk = os.read(self.process.stdout.fileno(), 65536).decode("utf-8", "replace")
            check(chunk, f"the checker ended; its output:\n{self.text}")
            self.text += chunk
        return bool(ready)

    def wait_for(self, text, seconds):
        deadline = time.monotonic() + seconds
        while text not in self.text:
            left = deadline - time.monotonic()
            check(left > 0, f"the checker did not say {text!r} in {seconds} s; its output:\n{self.text}")
            self.read(left)

    def runs(self):
        return len(re.findall(r"== \d\d:\d\d:\d\d run \d+", self.text))


def case_beside_checker(run):
    """The window and the checker watch one folder at once, as the docs
    suggest: what the module does in either process (a lock file made on
    load and removed on unload, variables saved through a temporary file on
    unload, a log on every request) starts nothing in the other; the
    author's one save reloads the window once and starts one checker run.
    (The module answers only the ticks: the checker's verdict on the rest is
    not what is looked at here.)"""
    own = OWN_CHANGES["own-lock"] + OWN_CHANGES["own-saves-on-unload"] + OWN_CHANGES["own-writes"]
    start_watching(run, b"side by side", own=own)
    checker = run.start_checker(["--watch", "--ticks", "1"], os.path.join(run.folder, "checker-module.log"))
    output = Output(checker)
    try:
        output.wait_for("run 1 ended with exit code", 60)
        # Ten seconds of both at work: neither starts the other.
        run.wait_ticks(len(run.ticks()) + 10, timeout=20)
        while output.read(0):
            pass
        check(reloads(run) == 0, f"{reloads(run)} reloads of the window from the checker's module")
        check(output.runs() == 1, f"the window's module started checker runs:\n{output.text}")
        since = len(run.read_calls())
        write_while_idle(run, SENTENCE_FILE, b"the author's")
        wait_for_reload(run, since, 2.0)
        output.wait_for("run 2 ended with exit code", 60)
        check("changed: " + SENTENCE_FILE + "\n" in output.text.split("run 2", 1)[1],
              f"run 2 did not come from the author's save alone:\n{output.text}")
        run.wait_ticks(len(run.ticks()) + 5, timeout=12)
        while output.read(0):
            pass
        check(reloads(run) == 1, f"{reloads(run)} reloads of the window for one save")
        check(output.runs() == 2, f"{output.runs()} checker runs for one save:\n{output.text}")
    finally:
        if checker.poll() is None:
            checker.kill()
        checker.wait()
    check(run.close() == 0, "the close did not end with 0")


def case_close_pending(run):
    """A change just before the close is confirmed: the reload it started
    never comes, and the program closes once, normally."""
    start_watching(run, b"closing")
    code = run.close_with(lambda: write(run, SENTENCE_FILE, b"changed as the window closes"))
    check(code == 0, f"exit code {code}, not 0")
    calls = run.read_calls()
    check([c.name for c in calls].count("unload") == 1 and calls[-1].name == "unload"
          and calls[-2].data == sentence_request("OnTwClose"),
          f"the close was not the one end of the conversation: {names(calls[-6:])}")
    check(sum(1 for c in calls if c.name == "load") == 1, "a reload came after the close was confirmed")


def case_links_inside(run):
    """Links in the module's folder, two that lead back to it and one to a
    folder outside: the window shows within the usual bound, an edit in a
    folder under the module's is one reload, and a change in the folder
    outside is none (a link is never followed)."""
    os.makedirs(os.path.join(run.folder, "dic"))
    outside = run.folder + "-shared"
    shutil.rmtree(outside, ignore_errors=True)
    os.makedirs(outside)
    for name, target in (("a", "."), ("b", "."), ("shared", outside)):
        os.symlink(target, os.path.join(run.folder, name))
    since = start_watching(run, b"linked")
    write_while_idle(run, "dic/words.txt", b"one")
    wait_for_reload(run, since, 1.5)
    write_while_idle(run, os.path.join(outside, "words.txt"), b"outside")
    run.wait_ticks(len(run.ticks()) + 2)
    check(reloads(run) == 1, f"{reloads(run)} reloads, not one for the one edit in the module's folder")
    check(run.close() == 0, "the close did not end with 0")


def case_temporary_folder_inside(run):
    """TMPDIR inside the module's folder: the private copies made there are
    never watched, and each of three edits of a dictionary in a folder under
    the module's is one reload."""
    os.makedirs(os.path.join(run.folder, "dic"))
    os.makedirs(os.path.join(run.folder, "tmp"))
    run.extra_env["TMPDIR"] = os.path.join(run.folder, "tmp")
    since = start_watching(run, b"temporary inside")
    for n in range(3):
        write_while_idle(run, "dic/words.txt", b"edit %d" % n)
        wait_for_reload(run, since, 1.5)
        since = len(run.read_calls())
    run.wait_ticks(len(run.ticks()) + 1)
    check(reloads(run) == 3, f"{reloads(run)} reloads, not one for each of the three edits")
    check(run.close() == 0, "the close did not end with 0")


# Where folders can be linked and the temporary folder chosen (POSIX).
POSIX_CASES = {
    "watch-links-inside": case_links_inside,
    "watch-temporary-folder-inside": case_temporary_folder_inside,
}


CASES = {
    **{"watch-" + name: (lambda n: lambda run: case_own_changes(run, n))(name) for name in OWN_CHANGES},
    "watch-change": case_change,
    "watch-burst": case_burst,
    "watch-rebuilt": case_rebuilt,
    "watch-deleted": case_deleted,
    "watch-slow-write": case_slow_write,
    "watch-linker-write": lambda run: case_slow_write(run, as_linker=True),
    "watch-quiet-from-the-last-write": case_quiet_from_the_last_write,
    "watch-subfolders": case_subfolders,
    "watch-names": case_names_in_any_script,
    "watch-folder-replaced": case_folder_replaced,
    "watch-helper-library": case_helper_library,
    "watch-f5": case_f5,
    "watch-off": case_off,
    "watch-close-pending": case_close_pending,
    "watch-beside-checker": case_beside_checker,
}
