// The watch's own rules: which notices are the module's own writes, and the
// quiet time that turns a burst of changes into one reload; and the Windows
// window's reload under --watch, against the window double.
#include "test_support.h"
#include "window_test_support.h"

#include "clock.h"
#include "exchanges.h"
#include "main_window.h"
#include "activity_record.h"
#include "module_watch.h"
#include "os_services.h"
#include "posix/test_hooks.h"
#include "posix/window_double.h"
#include "shiori_module.h"
#include "window_start.h"
#include "window_watch.h"

#include <algorithm>
#include <fstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---- the rule, as a table ----------------------------------------------

struct Owner_Case {
    const char* name;
    Notice_Facts notice;
    Notice_Owner owner;
};

void PrintTo(const Owner_Case& c, std::ostream* os)
{
    *os << c.name;
}

const long long MS = 1000000;
// Two calls: 1000 ms to 1002 ms and 2000 ms to 2001 ms.
const std::vector<Call_Span> CALLS = {{1000 * MS, 1002 * MS}, {2000 * MS, 2001 * MS}};

class Owner : public ::testing::TestWithParam<Owner_Case> {};

TEST_P(Owner, IsToldByWhenTheFileOrItsFolderWasWritten)
{
    EXPECT_EQ(notice_owner(GetParam().notice, CALLS), GetParam().owner);
}

// The facts: taken in a call, open for writing here, there now, its write
// time, there before, a folder time, the folder's write time. The spans are
// those of every run that holds the module, this one's and the others'.
INSTANTIATE_TEST_SUITE_P(
    Notices, Owner,
    ::testing::Values(
        Owner_Case{"taken_during_a_call", {true, false, true, 5000 * MS, true, false, 0}, NOTICE_MODULE},
        Owner_Case{"gone_and_taken_during_a_call", {true, false, false, 0, true, false, 0}, NOTICE_MODULE},
        Owner_Case{"written_inside_a_span", {false, false, true, 1001 * MS, true, false, 0}, NOTICE_MODULE},
        Owner_Case{"written_at_the_spans_end", {false, false, true, 2001 * MS, false, false, 0}, NOTICE_MODULE},
        // Spans begin on the clock the file system takes its write times from.
        Owner_Case{"written_just_before_the_span", {false, false, true, 1000 * MS - 1, true, false, 0},
                   WRITE_TIME_LAG_NS > 0 ? NOTICE_MODULE : NOTICE_AUTHOR},
        Owner_Case{"written_while_idle", {false, false, true, 1500 * MS, true, false, 0}, NOTICE_AUTHOR},
        Owner_Case{"written_just_after_a_span", {false, false, true, 2001 * MS + 1, true, false, 0}, NOTICE_AUTHOR},
        Owner_Case{"long_before_the_span", {false, false, true, 900 * MS, true, false, 0}, NOTICE_AUTHOR},
        // A temporary file renamed into place, a lock file made and removed:
        // not there before, not there now.
        Owner_Case{"came_and_went_while_idle", {false, false, false, 0, false, true, 1500 * MS}, NOTICE_NONE},
        Owner_Case{"came_and_went_in_a_span", {false, false, false, 0, false, true, 1001 * MS}, NOTICE_NONE},
        Owner_Case{"removed_in_a_span", {false, false, false, 0, true, true, 2000 * MS}, NOTICE_MODULE},
        Owner_Case{"removed_while_idle", {false, false, false, 0, true, true, 1500 * MS}, NOTICE_AUTHOR},
        Owner_Case{"open_for_writing_here", {false, true, true, 1500 * MS, true, false, 0}, NOTICE_MODULE},
        Owner_Case{"removed_with_its_folder", {false, false, false, 0, true, false, 0}, NOTICE_AUTHOR}),
    [](const ::testing::TestParamInfo<Owner_Case>& info) { return std::string(info.param.name); });

// ---- a run's record, as the other runs read it ------------------------------

struct Record_Case {
    const char* name;
    const char* text;
    std::vector<Call_Span> spans;
};

void PrintTo(const Record_Case& c, std::ostream* os)
{
    *os << c.name;
}

class Record : public ::testing::TestWithParam<Record_Case> {};

TEST_P(Record, IsReadAsItsSpans)
{
    std::vector<Call_Span> spans = spans_of_record(GetParam().text);
    ASSERT_EQ(spans.size(), GetParam().spans.size());
    for (std::size_t n = 0; n < spans.size(); ++n) {
        EXPECT_EQ(spans[n].began, GetParam().spans[n].began) << n;
        EXPECT_EQ(spans[n].ended, GetParam().spans[n].ended) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, Record,
    ::testing::Values(
        Record_Case{"two_calls", "B 10\nE 20\nB 30\nE 35\n", {{10, 20}, {30, 35}}},
        // A call that crashed or hung, or a process's end, that nobody ended.
        Record_Case{"left_open", "B 10\nE 20\nB 30\n", {{10, 20}, {30, 30 + OPEN_SPAN_NS}}},
        Record_Case{"ended_by_the_watch_after_the_run", "B 30\nE 40\nE 50\n", {{30, 40}}},
        Record_Case{"a_line_still_being_written", "B 10\nE 20\nB 3", {{10, 20}}},
        Record_Case{"begun_twice_counts_from_the_first", "B 10\nB 15\nE 20\n", {{10, 20}}},
        Record_Case{"not_a_record", "hello\nE x\nB 12a\n\n", {}},
        Record_Case{"written_anew", "B 1\nE 2\nB 3\nE 4\n", {{1, 2}, {3, 4}}}),
    [](const ::testing::TestParamInfo<Record_Case>& info) { return std::string(info.param.name); });

// A span left open by a run whose writer is gone lasted until the record
// was last written.
TEST(Record_Text, ASpanLeftOpenByAWriterThatIsGoneEndsWithTheRecord)
{
    std::vector<Call_Span> spans = spans_of_record("B 10\nE 20\nB 30\n", 45);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[1].began, 30);
    EXPECT_EQ(spans[1].ended, 45);
}

TEST(Record_Text, IsReadBackAsTheSameSpans)
{
    std::vector<Call_Span> spans = {{100, 200}, {300, 300}};
    std::vector<Call_Span> back = spans_of_record(record_text(spans));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].began, 300);
    EXPECT_EQ(back[1].ended, 300);
}

TEST(Folder_Identity, IsTheSameWhateverPathNamesTheFolder)
{
    std::string base = testing::TempDir() + "identity-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/real").c_str(), 0700), 0);
    ASSERT_EQ(symlink("real", (base + "/link").c_str()), 0);
    EXPECT_EQ(folder_identity(base + "/real"), folder_identity(base + "/link/"));
    EXPECT_EQ(folder_identity(base + "/real"), folder_identity(base + "/real/../real"));
    EXPECT_NE(folder_identity(base + "/real"), folder_identity(base));
    unlink((base + "/link").c_str());
    rmdir((base + "/real").c_str());
    rmdir(base.c_str());
}

// ---- the watch of a real folder ------------------------------------------

class Module_Watch_Test : public Program_Test {
protected:
    void SetUp() override
    {
        Program_Test::SetUp();
        folder_ = dir_ + "/module/";
        ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    }

    void TearDown() override
    {
        module_watch_end();
        Program_Test::TearDown();
    }

    void write(const std::string& name, const std::string& text)
    {
        std::ofstream(folder_ + name, std::ios::binary) << text;
    }

    void set_write_time(const std::string& name, long long ns)
    {
        timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
        ASSERT_EQ(utimensat(AT_FDCWD, (folder_ + name).c_str(), times, 0), 0);
    }

    std::string folder_;
};

TEST_F(Module_Watch_Test, AChangeWaitsForTheQuietTimeAndABurstIsOneReload)
{
    std::string error;
    ASSERT_TRUE(module_watch_start(module_path("korvel.dll"), folder_, error)) << error;
    EXPECT_EQ(module_watch_wait_ms(monotonic_ms()), -1) << "nothing pending before a change";

    for (int n = 0; n < 5; ++n) {
        write("names.dic", "version " + std::to_string(n));
    }
    write("other.dic", "x");
    module_watch_take();
    ASSERT_TRUE(g_module_watch.pending);
    unsigned long long last = g_module_watch.last_change_ms;
    EXPECT_FALSE(module_watch_due(last + WATCH_QUIET_MS - 1));
    EXPECT_EQ(module_watch_wait_ms(last + 100), static_cast<long>(WATCH_QUIET_MS - 100));
    EXPECT_TRUE(module_watch_due(last + WATCH_QUIET_MS));

    std::vector<std::string> changed = module_watch_take_reload();
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, (std::vector<std::string>{"names.dic", "other.dic"})) << "each file once";
    EXPECT_FALSE(g_module_watch.pending);
    EXPECT_FALSE(module_watch_due(last + 10 * WATCH_QUIET_MS));
}

// More notices than the system's queue holds: those lost still count, as
// the files that differ from the last look.
TEST_F(Module_Watch_Test, NoticesLostToAFullQueueAreAChange)
{
    std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
    long limit = 16384;
    limit_file >> limit;
    ASSERT_LT(limit, 1000000) << "the queue is too long to fill here";
    std::string error;
    ASSERT_TRUE(module_watch_start(module_path("korvel.dll"), folder_, error)) << error;
    // Two files in turn, so that no two notices in a row are the same.
    for (long n = 0; n <= limit; ++n) {
        write(n % 2 == 0 ? "a.dic" : "b.dic", "x");
    }
    module_watch_take();
    ASSERT_TRUE(g_module_watch.pending) << "the lost notices were not counted";
    std::vector<std::string> changed = g_module_watch.changed;
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, (std::vector<std::string>{"a.dic", "b.dic"})) << "what differs from the last look";
    // The watch goes on after it.
    module_watch_take_reload();
    write("c.dic", "x");
    module_watch_take();
    EXPECT_TRUE(g_module_watch.pending);
}

TEST_F(Module_Watch_Test, AFolderMovedOutIsNoLongerWatched)
{
    ASSERT_EQ(mkdir((folder_ + "dic").c_str(), 0700), 0);
    std::string error;
    ASSERT_TRUE(module_watch_start(module_path("korvel.dll"), folder_, error)) << error;
    std::string outside = dir_ + "/outside";
    ASSERT_EQ(rename((folder_ + "dic").c_str(), outside.c_str()), 0);
    module_watch_take();
    EXPECT_TRUE(g_module_watch.pending) << "the folder's leaving is a change";
    module_watch_take_reload();
    std::ofstream(outside + "/words.txt") << "not in the module's folder";
    module_watch_take();
    EXPECT_FALSE(g_module_watch.pending) << "a change outside the module's folder: "
                                         << (g_module_watch.changed.empty() ? "" : g_module_watch.changed[0]);
}

TEST_F(Module_Watch_Test, TheModulesOwnWritesReloadNothingAndTheAuthorsDo)
{
    std::ofstream(script_path_) << "write-own own.log\nsentence-file sentence.txt\n";
    write("sentence.txt", "hello");
    std::string error;
    ASSERT_TRUE(module_watch_start(module_path("korvel.dll"), folder_, error)) << error;
    module_watch_open();
    std::string sentence;
    second_change(sentence);
    second_change(sentence);
    shutdown_exchange();
    module_watch_take();
    EXPECT_FALSE(g_module_watch.pending) << "the module's log, written on each request and on unload";
    std::ifstream own(folder_ + "own.log");
    EXPECT_TRUE(own.good()) << "the module wrote nothing of its own";

    write("sentence.txt", "the author's");
    module_watch_take();
    EXPECT_TRUE(g_module_watch.pending);
    EXPECT_EQ(g_module_watch.changed, (std::vector<std::string>{"sentence.txt"}));
}

// The checker's report, which every run writes anew, may lie in the
// module's folder: its writes start nothing, whatever path named it, and
// any other change still does.
TEST_F(Module_Watch_Test, AnIgnoredFileStartsNothing)
{
    ASSERT_EQ(mkdir((folder_ + "out").c_str(), 0700), 0);
    write("out/report.xml", "");
    std::string error;
    ASSERT_TRUE(module_watch_start(module_path("korvel.dll"), folder_, error)) << error;
    module_watch_ignore(folder_ + "out/../out/report.xml");
    write("out/report.xml", "<testsuite/>");
    write("out/report.xml", "<testsuite tests=\"8\"/>");
    module_watch_take();
    EXPECT_FALSE(g_module_watch.pending) << "the report started a run";

    write("out/names.dic", "x");
    module_watch_take();
    EXPECT_TRUE(g_module_watch.pending);
    EXPECT_EQ(g_module_watch.changed, (std::vector<std::string>{"out/names.dic"}));
}

// Another run of this program that holds the module (the checker's run
// beside the window, another window) writes its spans to a record of its
// own: the files' write times tell whose a write was.
TEST_F(Module_Watch_Test, AnotherRunsRecordTellsWhatItsModuleWrote)
{
    std::string error;
    ASSERT_TRUE(module_watch_start(module_path("korvel.dll"), folder_, error)) << error;
    std::string other = activity_record_new_file();
    ASSERT_FALSE(other.empty()) << "no shared folder for the records";
    long long now = wall_clock_ns();
    ASSERT_TRUE(append_to_file(other, record_text({Call_Span{now - 3000 * MS, now - 2000 * MS}})));
    write("saved.dat", "the module's");
    write("names.dic", "the author's");
    set_write_time("saved.dat", now - 2500 * MS);
    set_write_time("names.dic", now - 1000 * MS);
    module_watch_take();
    EXPECT_EQ(g_module_watch.changed, (std::vector<std::string>{"names.dic"}));
    remove_file(other);
}

// A run's process that ends: what its module writes then (a destructor that
// saves at exit) is the module's until the watch that started the run has
// seen the process end, and what comes after is the author's.
TEST_F(Module_Watch_Test, ARunsEndIsItsModulesUntilItsWatchHasSeenTheProcessEnd)
{
    std::string error;
    ASSERT_TRUE(module_watch_start(module_path("korvel.dll"), folder_, error)) << error;
    std::string other = activity_record_new_file();
    ASSERT_FALSE(other.empty());
    // The other checker's watch keeps the run's record as the run begins.
    std::intptr_t kept = activity_record_keep(other);
    ASSERT_NE(kept, -1);
    // The run's process, alive and winding down, holds its record.
    std::intptr_t held = open_for_appending(other);
    ASSERT_TRUE(append_to_open(held, "B " + std::to_string(write_clock_ns()) + "\n"));
    write("state.txt", "saved at exit");
    module_watch_take();
    EXPECT_FALSE(g_module_watch.pending) << "the save at the process's end started a reload";
    // The process has ended, its last save written later than its record;
    // its watch has not yet ended the span.
    close_appending(held);
    long long record_written = 0;
    ASSERT_TRUE(file_write_time_ns(other, record_written));
    write("exit.txt", "saved as the process ended");
    set_write_time("exit.txt", record_written + 50 * MS);
    module_watch_take();
    EXPECT_FALSE(g_module_watch.pending) << "the save as the process ended started a reload";
    activity_record_close(other, kept);
    EXPECT_NE(access((other + ".kept").c_str(), F_OK), 0) << "the file kept beside the record stays";
    // A moment later than the end, whatever the file system's clock.
    long long after = wall_clock_ns() + 100 * MS;
    write("names.dic", "the author's");
    set_write_time("names.dic", after);
    module_watch_take();
    EXPECT_EQ(g_module_watch.changed, (std::vector<std::string>{"names.dic"}));
    remove_file(other);
}

// A run killed inside a call leaves its span open: once nothing holds its
// record, the span lasted until the record was last written, and an edit
// after it is the author's at once, not ten seconds later.
TEST_F(Module_Watch_Test, ASpanLeftOpenByARunThatIsGoneEndsWithItsRecord)
{
    std::string error;
    ASSERT_TRUE(module_watch_start(module_path("korvel.dll"), folder_, error)) << error;
    std::string other = activity_record_new_file();
    ASSERT_FALSE(other.empty());
    long long began = write_clock_ns() - 2000 * MS;
    ASSERT_TRUE(append_to_file(other, "B " + std::to_string(began) + "\n"));
    struct timespec times[2] = {{(began + MS) / 1000000000, (began + MS) % 1000000000},
                                {(began + MS) / 1000000000, (began + MS) % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
    write("names.dic", "the author's, a second after the crash");
    set_write_time("names.dic", began + 1000 * MS);
    module_watch_take();
    EXPECT_EQ(g_module_watch.changed, (std::vector<std::string>{"names.dic"}));
    remove_file(other);
}

// This process's own calls are in its record for the others; its end too
// where the module's library stays mapped after its release (its end comes
// with the process's), and not where the release ended it.
TEST_F(Module_Watch_Test, ThisRunsCallsAndItsEndAreInItsRecord)
{
    auto last_line = [](const std::string& text) {
        std::size_t end = text.rfind('\n', text.size() - 2);
        return text.substr(end == std::string::npos ? 0 : end + 1, 2);
    };
    for (bool stays : {false, true}) {
        std::ofstream(script_path_) << (stays ? "save-at-exit state.txt\n" : "");
        std::string error;
        ASSERT_TRUE(module_watch_start(module_path("korvel.dll"), folder_, error)) << error;
        long long before = wall_clock_ns() - 100 * MS;
        module_watch_open();
        std::string record = g_activity_record.file;
        std::string text;
        ASSERT_TRUE(read_file(record, text)) << "no record of the load's calls";
        std::vector<Call_Span> spans = spans_of_record(text);
        ASSERT_FALSE(spans.empty()) << text;
        EXPECT_GE(spans.front().began, before);
        shutdown_exchange();
        module_watch_end();
        ASSERT_TRUE(read_file(record, text));
        EXPECT_EQ(last_line(text), stays ? "B " : "E ") << "library kept mapped: " << stays << "\n" << text;
        activity_record_stop();
        ASSERT_TRUE(read_file(record, text));
        EXPECT_EQ(last_line(text), "E ") << text;
        remove_file(record);
    }
}

TEST_F(Module_Watch_Test, EachLoadIsOfAFreshCopyThatIsRemovedAfterwards)
{
    std::string error;
    ASSERT_TRUE(module_watch_start(module_path("korvel.dll"), folder_, error)) << error;
    module_watch_open();
    std::string first = g_module_watch.copy_dir;
    module_watch_reload();
    std::string second = g_module_watch.copy_dir;
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    struct stat info;
    EXPECT_NE(stat(first.c_str(), &info), 0) << "the released copy is still there";
    EXPECT_EQ(stat(second.c_str(), &info), 0);
    std::vector<Module_Call> calls = module_calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].bytes, folder_) << "load gets the module's own folder, not the copy's";
    std::string private_dir = g_module_watch.private_dir;
    module_watch_end();
    EXPECT_NE(stat(private_dir.c_str(), &info), 0) << "the copies outlived the watch";
}

// The module file gone at a reload: nothing is loaded, and never the file
// itself, which a writer may be making anew at that moment.
TEST_F(Module_Watch_Test, AModuleFileThatIsGoneIsNeverLoadedItself)
{
    std::ifstream built(module_path("korvel.dll"), std::ios::binary);
    std::ofstream(folder_ + "korvel.dll", std::ios::binary) << built.rdbuf();
    std::string error;
    ASSERT_TRUE(module_watch_start(folder_ + "korvel.dll", folder_, error)) << error;
    ASSERT_TRUE(module_watch_open());
    ASSERT_NE(g_shiori.instance, nullptr);
    ASSERT_EQ(std::remove((folder_ + "korvel.dll").c_str()), 0);

    EXPECT_TRUE(module_watch_reload());
    EXPECT_EQ(g_shiori.instance, nullptr);
    EXPECT_NE(g_module_watch.loaded_file, folder_ + "korvel.dll");
    EXPECT_EQ(g_module_watch.loaded_file.compare(0, g_module_watch.private_dir.size(), g_module_watch.private_dir), 0)
        << g_module_watch.loaded_file;
}

// TMPDIR set for the life of the object, then as it was.
class Temporary_Folder_Set {
public:
    explicit Temporary_Folder_Set(const std::string& path)
    {
        const char* before = std::getenv("TMPDIR");
        had_ = before != nullptr;
        before_ = had_ ? before : "";
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~Temporary_Folder_Set()
    {
        if (had_) {
            setenv("TMPDIR", before_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

private:
    bool had_;
    std::string before_;
};

// The shared folder's name taken by something that is not the user's own
// folder (another user's, a link): it is refused, and the records live in
// the watch's private folder, so that the watch's own runs still count.
TEST_F(Module_Watch_Test, ASharedFolderThatIsNotTheUsersOwnIsRefusedForThePrivateOne)
{
    std::string temporary = dir_ + "/squatted";
    ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
    std::string shared = temporary + "/tarnwhistle-shared-" + std::to_string(geteuid());
    ASSERT_EQ(mkdir((dir_ + "/elsewhere").c_str(), 0777), 0);
    ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), shared.c_str()), 0);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string kept = runtime != nullptr ? runtime : "";
    unsetenv("XDG_RUNTIME_DIR");
    std::string error;
    bool started = false;
    {
        Temporary_Folder_Set squatted(temporary);
        started = module_watch_start(module_path("korvel.dll"), folder_, error);
    }
    if (runtime != nullptr) {
        setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
    }
    ASSERT_TRUE(started) << error;
    std::string record = activity_record_new_file();
    EXPECT_EQ(record.compare(0, g_module_watch.private_dir.size(), g_module_watch.private_dir), 0)
        << record << " is not in the private folder " << g_module_watch.private_dir;
    struct stat info;
    EXPECT_NE(stat((dir_ + "/elsewhere/.tarnwhistle-owner").c_str(), &info), 0) << "the link was followed";
}

// A link that leads back into the folder: each folder is watched once under
// its real name, and neither the watch nor the list follows the link.
TEST_F(Module_Watch_Test, LinksBackIntoTheFolderAreNotFollowed)
{
    ASSERT_EQ(mkdir((folder_ + "dic").c_str(), 0700), 0);
    ASSERT_EQ(symlink(".", (folder_ + "a").c_str()), 0);
    std::string error;
    ASSERT_TRUE(module_watch_start(module_path("korvel.dll"), folder_, error)) << error;
    std::vector<std::string> listed;
    list_tree(folder_, listed);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"a", "dic"}));
    write("dic/words.txt", "one");
    module_watch_take();
    EXPECT_EQ(g_module_watch.changed, (std::vector<std::string>{"dic/words.txt"}));
}

// A link to a folder outside the module's: the link is a file of the
// folder, what it leads to is not watched.
TEST_F(Module_Watch_Test, ALinkToAFolderOutsideIsAnEntryOfItsOwn)
{
    std::string outside = dir_ + "/shared";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    std::ofstream(outside + "/words.txt") << "shared";
    ASSERT_EQ(symlink(outside.c_str(), (folder_ + "shared").c_str()), 0);
    std::string error;
    ASSERT_TRUE(module_watch_start(module_path("korvel.dll"), folder_, error)) << error;
    std::vector<std::string> listed;
    list_tree(folder_, listed);
    EXPECT_EQ(listed, (std::vector<std::string>{"shared"}));
    std::ofstream(outside + "/words.txt") << "changed outside";
    module_watch_take();
    EXPECT_FALSE(g_module_watch.pending);
    ASSERT_EQ(std::remove((folder_ + "shared").c_str()), 0);
    module_watch_take();
    EXPECT_EQ(g_module_watch.changed, (std::vector<std::string>{"shared"}));
}

// The module's folder named through a link that a deploy re-points: the
// folder it leads to now is watched, as a folder come back.
TEST_F(Module_Watch_Test, AFolderLinkRepointedIsTheNewFolderWatched)
{
    std::string first = dir_ + "/b1";
    std::string second = dir_ + "/b2";
    std::string link = dir_ + "/cur";
    ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
    ASSERT_EQ(symlink("b1", link.c_str()), 0);
    std::string error;
    ASSERT_TRUE(module_watch_start(module_path("korvel.dll"), link + "/", error)) << error;
    ASSERT_EQ(symlink("b2", (link + ".new").c_str()), 0);
    ASSERT_EQ(rename((link + ".new").c_str(), link.c_str()), 0);
    EXPECT_EQ(module_watch_take(), FOLDER_BACK);
    EXPECT_TRUE(g_module_watch.pending);
    module_watch_take_reload();
    std::ofstream(first + "/words.txt") << "in the folder left";
    module_watch_take();
    EXPECT_FALSE(g_module_watch.pending) << "the folder the link left is still watched";
    std::ofstream(second + "/words.txt") << "in the new folder";
    module_watch_take();
    EXPECT_EQ(g_module_watch.changed, (std::vector<std::string>{"words.txt"}));
}

// The temporary folder inside the module's folder: the private copies
// there are not watched nor listed, and a folder's watch keeps its name
// over any number of reloads.
TEST_F(Module_Watch_Test, PrivateCopiesInsideTheFolderAreNeverWatched)
{
    ASSERT_EQ(mkdir((folder_ + "dic").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder_ + "tmp").c_str(), 0700), 0);
    std::string error;
    bool started = false;
    {
        Temporary_Folder_Set inside(folder_ + "tmp");
        started = module_watch_start(module_path("korvel.dll"), folder_, error);
    }
    ASSERT_TRUE(started) << error;
    ASSERT_EQ(g_module_watch.private_dir.compare(0, folder_.size(), folder_), 0) << g_module_watch.private_dir;
    module_watch_open();
    module_watch_take();
    EXPECT_FALSE(g_module_watch.pending) << "the private folder's making: " << g_module_watch.changed[0];
    for (int n = 0; n < 3; ++n) {
        write("dic/words.txt", "version " + std::to_string(n));
        module_watch_take();
        EXPECT_EQ(module_watch_take_reload(), (std::vector<std::string>{"dic/words.txt"})) << "edit " << n;
        module_watch_reload();
        module_watch_take();
        EXPECT_FALSE(g_module_watch.pending) << "the reload's copy: " << g_module_watch.changed[0];
    }
    std::vector<std::string> listed;
    list_tree(folder_, listed);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"dic", "dic/words.txt", "tmp"}));
}

// A tree with more folders than a walk takes is watched in part, and the
// watch says so; changes in what it does watch still count.
TEST_F(Module_Watch_Test, ATreeTooLargeToWalkWholeIsSaidToBeWatchedInPart)
{
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        ASSERT_EQ(mkdir((folder_ + name).c_str(), 0700), 0);
    }
    std::size_t most = g_most_watched_folders;
    g_most_watched_folders = 3;
    std::string error;
    bool started = module_watch_start(module_path("korvel.dll"), folder_, error);
    g_most_watched_folders = most;
    ASSERT_TRUE(started) << error;
    EXPECT_TRUE(folder_watch_incomplete());
    write("names.dic", "seen");
    module_watch_take();
    EXPECT_EQ(g_module_watch.changed, (std::vector<std::string>{"names.dic"}));
    module_watch_end();
    ASSERT_TRUE(module_watch_start(module_path("korvel.dll"), folder_, error)) << error;
    EXPECT_FALSE(folder_watch_incomplete());
}

// A folder that came whole (moved in): removing a file that came in it is
// a change.
TEST_F(Module_Watch_Test, AFileThatCameInAMovedFolderIsThere)
{
    std::string source = dir_ + "/src";
    ASSERT_EQ(mkdir(source.c_str(), 0700), 0);
    std::ofstream(source + "/a.txt") << "came in the folder";
    std::string error;
    ASSERT_TRUE(module_watch_start(module_path("korvel.dll"), folder_, error)) << error;
    ASSERT_EQ(rename(source.c_str(), (folder_ + "newdir").c_str()), 0);
    module_watch_take();
    EXPECT_EQ(module_watch_take_reload(), (std::vector<std::string>{"newdir"}));
    ASSERT_EQ(std::remove((folder_ + "newdir/a.txt").c_str()), 0);
    module_watch_take();
    EXPECT_EQ(g_module_watch.changed, (std::vector<std::string>{"newdir/a.txt"}));
}

// A run that was killed left its copies behind: the next watch removes a
// folder only when it is provably this program's (its name exactly as made,
// its owner file there) and provably abandoned (nobody holds the owner
// file's lock). Nothing else is touched.
TEST_F(Module_Watch_Test, OnlyAbandonedPrivateFoldersAreRemovedAtTheStart)
{
    std::string temporary = dir_ + "/tmp";
    ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
    std::string notes = temporary + "/tarnwhistle-99999-notes";
    std::string unmarked = temporary + "/tarnwhistle-99999-AbCdEf";
    std::string held = temporary + "/tarnwhistle-99999-GhIjKl";
    std::string abandoned = temporary + "/tarnwhistle-99999-MnOpQr";
    for (const std::string& folder : {notes, unmarked, held, abandoned}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    std::ofstream(notes + "/todo.txt") << "the user's";
    std::ofstream(unmarked + "/korvel.dll") << "being made";
    for (const std::string& folder : {held, abandoned}) {
        std::ofstream(folder + "/.tarnwhistle-owner");
        std::ofstream(folder + "/korvel.dll") << "a copy";
    }
    // Another process holds the lock of its folder.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        int fd = open((held + "/.tarnwhistle-owner").c_str(), O_RDONLY);
        char byte = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        ssize_t ignored = ::write(ready[1], &byte, 1);
        ignored = ::read(release[0], &byte, 1);
        (void)ignored;
        _exit(0);
    }
    char locked = 0;
    ASSERT_EQ(::read(ready[0], &locked, 1), 1);
    EXPECT_EQ(locked, 'y');

    std::string error;
    bool started = false;
    {
        Temporary_Folder_Set here(temporary);
        started = module_watch_start(module_path("korvel.dll"), folder_, error);
    }
    std::string private_dir = g_module_watch.private_dir;
    char done = 'x';
    EXPECT_EQ(::write(release[1], &done, 1), 1);
    EXPECT_EQ(waitpid(owner, nullptr, 0), owner);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        close(fd);
    }
    ASSERT_TRUE(started) << error;

    struct stat info;
    EXPECT_EQ(stat((notes + "/todo.txt").c_str(), &info), 0) << "a user's folder of that name was removed";
    EXPECT_EQ(stat((unmarked + "/korvel.dll").c_str(), &info), 0) << "a folder without the owner file was removed";
    EXPECT_EQ(stat((held + "/korvel.dll").c_str(), &info), 0) << "a folder whose owner lives was removed";
    EXPECT_NE(stat(abandoned.c_str(), &info), 0) << "an abandoned folder is still there";
    EXPECT_EQ(private_dir.compare(0, temporary.size(), temporary), 0);
    EXPECT_NE(private_dir.find("tarnwhistle-" + std::to_string(getpid()) + "-"), std::string::npos)
        << private_dir << " is not named by this process";
    // This watch's own folder, while it lives, is not another start's to remove.
    std::string second;
    {
        Temporary_Folder_Set here(temporary);
        ASSERT_TRUE(make_private_folder(second));
    }
    EXPECT_EQ(stat(private_dir.c_str(), &info), 0) << "a live watch's folder was removed";
    remove_tree(second);
}

// ---- the Windows window under --watch ---------------------------------------

class Window_Watch : public Window_Test {
protected:
    void TearDown() override
    {
        g_window_options = Window_Options();
        module_watch_end();
        Window_Test::TearDown();
    }
};

TEST_F(Window_Watch, WithoutTheWatchF5AndTheReloadMessageAreThePlatformsAsBefore)
{
    send(WM_CREATE);
    send(WM_KEYDOWN, VK_F5);
    send(WM_TW_RELOAD);
    EXPECT_EQ(calls_named("DefWindowProcA").size(), 2u);
    EXPECT_EQ(requests_for("OnTwOpen"), 1);
    EXPECT_FALSE(module_unloaded());
}

TEST_F(Window_Watch, F5AndTheQuietTimesMessageReloadTheModule)
{
    g_window_options.watch = true;
    send(WM_CREATE);
    ASSERT_TRUE(watching());
    send(WM_KEYDOWN, VK_F5);
    send(WM_TW_RELOAD);
    EXPECT_EQ(calls_named("DefWindowProcA").size(), 0u);
    EXPECT_EQ(requests_for("OnTwOpen"), 3);
    EXPECT_EQ(requests_for("OnTwClose"), 2);
    int loads = 0;
    for (const Module_Call& call : module_calls()) {
        if (call.name == "load") {
            ++loads;
            EXPECT_EQ(call.bytes, g_initdata.module_dir) << "every load gets the program's directory";
        }
    }
    EXPECT_EQ(loads, 3);

    std::string private_dir = g_module_watch.private_dir;
    g_window_double.boxes.push_back(Box_Script{IDYES, {}});
    send(WM_CLOSE);
    EXPECT_EQ(requests_for("OnTwClose"), 3);
    EXPECT_FALSE(watching());
    struct stat info;
    EXPECT_NE(stat(private_dir.c_str(), &info), 0) << "the copies outlived the close";
}

} // namespace
