// What the runs of this program that hold a module of one folder tell each
// other: the spans of time in which each one's module may be running its
// code. A span begins before each call into the module (loading the library,
// load, each request, unload, releasing the library) and ends after it; one
// more begins when a run that holds the module winds down, for what the
// module does at the end of the process (its destructors), and ends when
// the process has ended. Each run writes its spans to a file of its own in
// a folder that this user's runs share; every run that watches the folder
// reads them all, so that the window and the checker side by side, or two
// windows, each know what the other's module does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The time of some of the module's code, on the wall clock (nanoseconds).
struct Call_Span {
    long long began;
    long long ended;
};

// Spans older than this are forgotten: a notice comes long before.
const long long KEEP_SPANS_NS = 10LL * 1000 * 1000 * 1000;
// A record is written anew, with only its recent spans, once it holds this
// much (or twice what it held when last written anew).
const unsigned long RENEW_AFTER_BYTES_AT_FIRST = 32 * 1024;

// A span begun and never ended counts for this long after it began while
// its writer may still live; once the writer is gone (killed, or crashed
// before it could say so, and no one else did), until the record was last
// written.
const long long OPEN_SPAN_NS = 10LL * 1000 * 1000 * 1000;

struct Activity_Record {
    // The shared folder ("" when there is none), and the start of the names
    // of the records of the watched folder's module: the folder's identity.
    std::string shared;
    std::string prefix;
    // The file this process writes to ("" when it writes none yet), what it
    // has written to it, and whether a span of its own is open.
    std::string file;
    unsigned long written;
    // The size past which the file is written anew.
    unsigned long renew_at;
    // The file kept open (-1 when it is not), and when it was last written
    // to (a clock for waits, in milliseconds).
    std::intptr_t handle;
    unsigned long long last_write_ms;
    bool open;
    long long opened;
    // This process's spans of the last seconds (written again when the file
    // is renewed).
    std::vector<Call_Span> recent;
    // Records this process reads no more (its own runs', once it has taken
    // every notice of their time).
    std::vector<std::string> set_aside;

    Activity_Record();
};

extern Activity_Record g_activity_record;

// The identity of a folder: the same text in every process, whatever path
// named the folder, fit to start a file name with.
std::string folder_identity(const std::string& dir);

// Starts the records of the folder's module for this process: it reads
// those of every run, and writes its own spans to a file of its own. The
// records of runs that ended long ago are removed. False when this user has
// no shared folder: then only this process's own spans are known.
bool activity_record_start(const std::string& dir);

// Where this user has no shared folder (or refuses it: another's, a link):
// the records are kept in the folder given (the watch's private one), so
// that at least this process's own runs are known.
void activity_record_fallback(const std::string& dir, const std::string& folder);

// A file of the folder's records that no run writes to yet, for one run of
// this program that holds the module (the checker's runs); "" when there is
// no shared folder.
std::string activity_record_new_file();

// This process writes its spans to the file (a run of the checker's watch,
// given its file by the watch, which ends the span that the run's end
// leaves open once the run's process has ended).
void activity_record_use(const std::string& file);

// A span of this process's module begins, or ends.
void activity_began();
void activity_ended();

// The watch that gives a run its record keeps a file beside the record
// open for as long as the run lasts: a span that the run's process leaves
// open is live until the watch has ended it, even in the moment between
// the process's end and the watch's. The file kept (-1 when none is).
std::intptr_t activity_record_keep(const std::string& file);

// The span that another process left open in the file ends now (that
// process has ended: the checker's watch, once a run is over), and the file
// kept beside it is closed and removed.
void activity_record_close(const std::string& file, std::intptr_t kept);

// The record of a run of this process's own that has ended, once every
// notice of its time has been taken: where notices come at once, what
// comes later is never that run's, however coarse the file's write time.
void activity_record_set_aside(const std::string& file);

// The spans of the last seconds of every other run that holds a module of
// the folder, from their records.
std::vector<Call_Span> recorded_spans();

// Drops the spans that ended before the oldest time (they come in order).
void forget_spans_before(std::vector<Call_Span>& spans, long long oldest);

// Whether a time falls into one of the spans (or a little before it, where
// write times can lie before the clock the spans begin by).
bool in_a_span(long long time, const std::vector<Call_Span>& spans);

// Stops reading and writing the records (this process's file stays, for
// the others, until it is old).
void activity_record_stop();

// The bytes added at the end of the file in one write (the file made when
// missing), and the file closed again.
bool append_to_file(const std::string& path, const std::string& bytes);

// The spans as a record's text; a record's text as spans (a span left open
// lasts until open_until, or for OPEN_SPAN_NS when that is -1).
std::string record_text(const std::vector<Call_Span>& spans);
std::vector<Call_Span> spans_of_record(const std::string& text, long long open_until = -1);
