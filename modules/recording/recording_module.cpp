// A SHIORI module for tests. It writes every call it receives to the file
// named by TW_MODULE_LOG and answers from the script named by
// TW_MODULE_SCRIPT.
//
// Log: one record per call, "<export> <length> <block size> <after> <ms>\n",
// then the <length> bytes it was handed, then "\n". The block size is what the
// heap reports for the block (see module_block_size). <after> is the byte that
// follows the text in its block, or -1 when the block ends with the text. <ms>
// is the module's own monotonic clock in milliseconds when the call came (the
// platform's tick counter), so that the spacing of calls is measured where
// they arrive, not where somebody reads the log.
//
// Origin: each load adds a line to the file named by TW_MODULE_ORIGIN: the
// module's build label (the BUILD_LABEL it was compiled with, "a" when none),
// a space, and the path of the file it was loaded from.
//
// Script, one directive per line:
//   load <n>                   load answers n (1 when not given)
//   answer <length> <size>     then <size> raw bytes and "\n": the next answer
//                              is a block of <size> bytes, reported as <length>
//   answer-from <allocator> <length> <size>
//                              then <size> raw bytes and "\n", as answer: the
//                              next answer comes from that entry of the C
//                              library (malloc, calloc, realloc, reallocarray,
//                              aligned_alloc, posix_memalign, memalign, valloc,
//                              pvalloc; natively), in a block no smaller than
//                              the request's, which was freed just before, so
//                              that the library may hand the same memory back
//   answer-null <length>       the next answer is a null handle
//   answer-request-block <length>
//                              the next answer is the request's own block,
//                              freed before it is handed back
//   answer-static <length>     the next answer is a buffer of the module's
//                              own static data, no heap block at all
//   answer-exhaust             the next answer is the largest block the heap
//                              can give, reported whole, after every other
//                              block of that size has been taken and kept
//   crash <how>                the next request faults instead of answering:
//                              segv (a write through a null pointer), abort,
//                              divide (an integer division by zero), trap (an
//                              illegal instruction), bus (SIGBUS, natively);
//                              or the process ends as Ctrl+C ends it:
//                              interrupt (SIGINT natively, the exit code
//                              0xC000013A on Windows), or kill (SIGKILL,
//                              natively)
//   sleep <ms>                 the next request waits that long, then gives
//                              the answer that follows in the script
//   slow <ms> <event>          every request for that event waits that long
//                              before it answers, as a slow module does
//   repeat                     the last answer is given again for every later
//                              request (the default: an empty answer)
//   read-to-nul                texts are read up to their first NUL byte, as
//                              many modules do, not by the length handed over
//   leak <bytes>               every request loses a block of that size
//   cache <bytes> <count>      the first <count> requests each add a block of
//                              that size to a cache that is kept for good
//   leak-load <bytes>          every load loses a block of that size
//   crash-second-load          a second load in the same process faults
//   differ-after-reload        after a second load in the same process every
//                              answer is "SHIORI/2.0 500 Internal Server Error"
//   sentence-file <name>       the answers to OnSecondChange carry the first
//                              line of that file in the folder handed to
//                              load as their sentence, read at each request
//   write-own <name>           on every request and on unload the module
//                              writes that file in its folder, as engines
//                              write their logs and saved variables
//   save-on-unload <tmp> <name>
//                              on unload the module writes <tmp> in its
//                              folder and renames it to <name>, as engines
//                              save their variables safely
//   lock <name>                load makes that file in the module's folder
//                              and unload removes it
//   save-at-exit <name>        load keeps the library mapped for the rest of
//                              the process, and the process's end writes that
//                              file in the module's folder, as a C++ engine
//                              whose state a static object's destructor saves
// A load counts as the second when the process has loaded the module before,
// whether or not the library stayed mapped in between.
//
// Built with OMIT_LOAD, OMIT_UNLOAD or OMIT_REQUEST it lacks that export.
// Built with WITH_HELPER it needs the helper library (modules/helper) beside
// it, and its build label is the helper's.

#include "../common/module_memory.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <dlfcn.h>
#include <time.h>
#endif
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace {

enum Answer_Kind {
    ANSWER_BLOCK,
    ANSWER_FROM,
    ANSWER_NULL,
    ANSWER_REQUEST_BLOCK,
    ANSWER_STATIC,
    ANSWER_EXHAUST,
    ANSWER_CRASH,
    ANSWER_SLEEP
};

struct Answer {
    Answer_Kind kind;
    long length;
    std::string block;
    std::string allocator; // for ANSWER_FROM
};

struct Script {
    bool read;
    int load_result;
    bool repeat;
    bool read_to_nul;
    std::vector<Answer> answers;
    std::size_t next;
    long slow_ms;
    std::string slow_event_header; // "Event: <event>\r\n"
    long leak_bytes;
    long cache_bytes;
    long cache_count;
    long leak_load_bytes;
    bool crash_second_load;
    bool differ_after_reload;
    std::string sentence_file;
    std::string own_file;
    std::string save_temporary;
    std::string save_file;
    std::string lock_file;
    std::string exit_file;
};

const Script NEW_SCRIPT = {false, 1, false, false, {}, 0, 0, std::string(), 0, 0, 0, 0, false, false,
                           std::string(), std::string(), std::string(), std::string(), std::string(),
                           std::string()};
Script g_script = NEW_SCRIPT;
[[maybe_unused]] long g_cached = 0;
[[maybe_unused]] bool g_reloaded = false;

void read_script()
{
    if (g_script.read) {
        return;
    }
    g_script.read = true;
    const char* path = std::getenv("TW_MODULE_SCRIPT");
    if (path == nullptr) {
        return;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return;
    }
    char word[32];
    while (std::fscanf(file, "%31s", word) == 1) {
        std::string directive = word;
        long length = 0;
        if (directive == "load") {
            if (std::fscanf(file, "%d", &g_script.load_result) != 1) {
                break;
            }
        } else if (directive == "answer") {
            unsigned long size = 0;
            if (std::fscanf(file, "%ld %lu", &length, &size) != 2 || std::fgetc(file) != '\n') {
                break;
            }
            std::string bytes(size, '\0');
            if (size > 0 && std::fread(&bytes[0], 1, size, file) != size) {
                break;
            }
            g_script.answers.push_back(Answer{ANSWER_BLOCK, length, bytes, std::string()});
        } else if (directive == "answer-from") {
            char allocator[32];
            unsigned long size = 0;
            if (std::fscanf(file, "%31s %ld %lu", allocator, &length, &size) != 3 || std::fgetc(file) != '\n') {
                break;
            }
            std::string bytes(size, '\0');
            if (size > 0 && std::fread(&bytes[0], 1, size, file) != size) {
                break;
            }
            g_script.answers.push_back(Answer{ANSWER_FROM, length, bytes, allocator});
        } else if (directive == "answer-null") {
            if (std::fscanf(file, "%ld", &length) != 1) {
                break;
            }
            g_script.answers.push_back(Answer{ANSWER_NULL, length, std::string(), std::string()});
        } else if (directive == "answer-request-block") {
            if (std::fscanf(file, "%ld", &length) != 1) {
                break;
            }
            g_script.answers.push_back(Answer{ANSWER_REQUEST_BLOCK, length, std::string(), std::string()});
        } else if (directive == "answer-static") {
            if (std::fscanf(file, "%ld", &length) != 1) {
                break;
            }
            g_script.answers.push_back(Answer{ANSWER_STATIC, length, std::string(), std::string()});
        } else if (directive == "answer-exhaust") {
            g_script.answers.push_back(Answer{ANSWER_EXHAUST, 0, std::string(), std::string()});
        } else if (directive == "crash") {
            char how[16];
            if (std::fscanf(file, "%15s", how) != 1) {
                break;
            }
            g_script.answers.push_back(Answer{ANSWER_CRASH, 0, how, std::string()});
        } else if (directive == "sleep") {
            if (std::fscanf(file, "%ld", &length) != 1) {
                break;
            }
            g_script.answers.push_back(Answer{ANSWER_SLEEP, length, std::string(), std::string()});
        } else if (directive == "slow") {
            char event[64];
            if (std::fscanf(file, "%ld %63s", &g_script.slow_ms, event) != 2) {
                break;
            }
            g_script.slow_event_header = std::string("Event: ") + event + "\r\n";
        } else if (directive == "leak") {
            if (std::fscanf(file, "%ld", &g_script.leak_bytes) != 1) {
                break;
            }
        } else if (directive == "cache") {
            if (std::fscanf(file, "%ld %ld", &g_script.cache_bytes, &g_script.cache_count) != 2) {
                break;
            }
        } else if (directive == "leak-load") {
            if (std::fscanf(file, "%ld", &g_script.leak_load_bytes) != 1) {
                break;
            }
        } else if (directive == "crash-second-load") {
            g_script.crash_second_load = true;
        } else if (directive == "differ-after-reload") {
            g_script.differ_after_reload = true;
        } else if (directive == "sentence-file" || directive == "write-own" || directive == "lock" ||
                   directive == "save-at-exit") {
            char name[256];
            if (std::fscanf(file, "%255s", name) != 1) {
                break;
            }
            (directive == "sentence-file"  ? g_script.sentence_file
             : directive == "lock"         ? g_script.lock_file
             : directive == "save-at-exit" ? g_script.exit_file
                                           : g_script.own_file) = name;
        } else if (directive == "save-on-unload") {
            char temporary[256];
            char name[256];
            if (std::fscanf(file, "%255s %255s", temporary, name) != 2) {
                break;
            }
            g_script.save_temporary = temporary;
            g_script.save_file = name;
        } else if (directive == "repeat") {
            g_script.repeat = true;
        } else if (directive == "read-to-nul") {
            g_script.read_to_nul = true;
        } else {
            break;
        }
    }
    std::fclose(file);
}

unsigned long long monotonic_milliseconds()
{
#ifdef _WIN32
    return GetTickCount64();
#else
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000u +
           static_cast<unsigned long long>(now.tv_nsec / 1000000);
#endif
}

void record(const char* call, HGLOBAL block, long length)
{
    unsigned long long now = monotonic_milliseconds();
    const char* path = std::getenv("TW_MODULE_LOG");
    if (path == nullptr) {
        return;
    }
    std::FILE* file = std::fopen(path, "ab");
    if (file == nullptr) {
        return;
    }
    const char* bytes = static_cast<const char*>(block);
    if (bytes != nullptr && g_script.read_to_nul) {
        length = static_cast<long>(std::strlen(bytes));
    }
    std::size_t size = module_block_size(block);
    int after = -1;
    if (bytes != nullptr && length >= 0 && static_cast<std::size_t>(length) < size) {
        after = static_cast<unsigned char>(bytes[length]);
    }
    std::fprintf(file, "%s %ld %lu %d %llu\n", call, length, static_cast<unsigned long>(size), after,
                 now);
    if (bytes != nullptr && length > 0) {
        std::fwrite(bytes, 1, static_cast<std::size_t>(length), file);
    }
    std::fputc('\n', file);
    std::fclose(file);
}

// The blocks lost so far, chained through their first bytes: never freed,
// yet still reachable, so that a leak checker at exit does not call the
// module's own loss a fault of the host.
void* g_lost = nullptr;

// A block of that size, written through so that it is resident, and never
// freed by anyone.
[[maybe_unused]] void* lose_memory(long bytes)
{
    std::size_t size = static_cast<std::size_t>(bytes) < sizeof(void*) ? sizeof(void*)
                                                                         : static_cast<std::size_t>(bytes);
    void* block = std::malloc(size);
    if (block != nullptr) {
        std::memset(block, 0x5A, size);
        std::memcpy(block, &g_lost, sizeof g_lost);
        g_lost = block;
#ifdef __SANITIZE_ADDRESS__
        // Lost on purpose, and unreachable once the library is released.
        __lsan_ignore_object(block);
#endif
    }
    return block;
}

[[maybe_unused]] void set_loaded_mark()
{
#ifdef _WIN32
    SetEnvironmentVariableA("TW_RECORDING_LOADED", "1");
    _putenv("TW_RECORDING_LOADED=1");
#else
    setenv("TW_RECORDING_LOADED", "1", 1);
#endif
}

// Takes the largest block the heap can give, then every further block of
// that size, so that afterwards no block of that size, nor any copy of the
// first, can be had. The others are kept for good.
[[maybe_unused]] HGLOBAL exhaust_memory(long* length)
{
    std::size_t low = 0;
    std::size_t high = ~static_cast<std::size_t>(0) / 2;
    while (low < high) {
        std::size_t middle = low + (high - low + 1) / 2;
        HGLOBAL probe = module_block_alloc(middle);
        if (probe != nullptr) {
            module_block_free(probe);
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    HGLOBAL largest = module_block_alloc(low);
    while (low > 0 && module_block_alloc(low) != nullptr) {
    }
    *length = static_cast<long>(low);
    return largest;
}

// A block of size bytes from the named entry of the C library (natively;
// on Windows a global memory block, as every answer is).
[[maybe_unused]] HGLOBAL block_from(const std::string& allocator, std::size_t size)
{
#ifdef _WIN32
    (void)allocator;
    return module_block_alloc(size);
#else
    const std::size_t ALIGNMENT = 16;
    if (allocator == "calloc") {
        return std::calloc(1, size);
    } else if (allocator == "realloc") {
        return std::realloc(nullptr, size);
    } else if (allocator == "reallocarray") {
        return reallocarray(nullptr, size, 1);
    } else if (allocator == "aligned_alloc") {
        // The size a whole number of the alignment, as the function wants.
        return aligned_alloc(ALIGNMENT, (size + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT);
    } else if (allocator == "posix_memalign") {
        void* block = nullptr;
        return posix_memalign(&block, ALIGNMENT, size) == 0 ? block : nullptr;
    } else if (allocator == "memalign") {
        return memalign(ALIGNMENT, size);
    } else if (allocator == "valloc") {
        return valloc(size);
    } else if (allocator == "pvalloc") {
        return pvalloc(size);
    }
    return std::malloc(size);
#endif
}

volatile int g_zero = 0;
volatile int g_dividend = 7;
int* volatile g_nowhere = nullptr;

// Real faults, not ones a sanitizer would catch first and report its own way.
[[maybe_unused]] __attribute__((no_sanitize("address", "undefined"))) void crash(
    const std::string& how)
{
    if (how == "abort") {
        std::abort();
    } else if (how == "divide") {
        g_zero = g_dividend / g_zero;
    } else if (how == "trap") {
        __builtin_trap();
    } else if (how == "bus") {
#ifndef _WIN32
        std::raise(SIGBUS);
#endif
    } else if (how == "interrupt") {
#ifdef _WIN32
        ExitProcess(0xC000013Au);
#else
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
#endif
    } else if (how == "kill") {
#ifndef _WIN32
        std::raise(SIGKILL);
#endif
    }
    *g_nowhere = 1;
}

void wait_milliseconds(long milliseconds)
{
#ifdef _WIN32
    Sleep(static_cast<DWORD>(milliseconds));
#else
    timespec rest = {static_cast<time_t>(milliseconds / 1000), (milliseconds % 1000) * 1000000};
    while (nanosleep(&rest, &rest) != 0) {
    }
#endif
}

// The next answer of the script. The request's block (request_size bytes)
// has been freed already; one kind of answer hands it back all the same.
[[maybe_unused]] HGLOBAL scripted_answer(HGLOBAL request_block, std::size_t request_size, long* length)
{
    std::size_t index = g_script.next;
    if (index >= g_script.answers.size()) {
        if (!g_script.repeat || g_script.answers.empty()) {
            *length = 0;
            return module_block_alloc(0);
        }
        index = g_script.answers.size() - 1;
    }
    g_script.next = index + 1;
    const Answer& answer = g_script.answers[index];
    if (answer.kind == ANSWER_CRASH) {
        crash(answer.block);
    }
    if (answer.kind == ANSWER_SLEEP) {
        wait_milliseconds(answer.length);
        return scripted_answer(request_block, request_size, length);
    }
    if (answer.kind == ANSWER_REQUEST_BLOCK) {
        *length = answer.length;
        return request_block;
    }
    if (answer.kind == ANSWER_STATIC) {
        static char STATIC_ANSWER[] = "SHIORI/2.0 200 OK\r\nSentence: static\r\n\r\n";
        *length = answer.length;
        return STATIC_ANSWER;
    }
    if (answer.kind == ANSWER_EXHAUST) {
        return exhaust_memory(length);
    }
    *length = answer.length;
    if (answer.kind == ANSWER_NULL) {
        return nullptr;
    }
    HGLOBAL block = nullptr;
    if (answer.kind == ANSWER_FROM) {
        block = block_from(answer.allocator, std::max(answer.block.size(), request_size));
        if (block != nullptr) {
            std::memset(block, 0, std::max(answer.block.size(), request_size));
        }
    } else {
        block = module_block_alloc(answer.block.size());
    }
    if (block != nullptr && !answer.block.empty()) {
        std::memcpy(block, answer.block.data(), answer.block.size());
    }
    return block;
}

#ifdef WITH_HELPER
// Built to need a helper library beside it: its label comes from there.
extern "C" const char* helper_label();
#define BUILD_LABEL helper_label()
#endif
#ifndef BUILD_LABEL
#define BUILD_LABEL "a"
#endif

// The folder that load was handed, with its separator.
std::string g_dir;

std::string in_folder(const std::string& name)
{
    return g_dir + name;
}

// The file this module was loaded from.
[[maybe_unused]] std::string own_path()
{
#ifdef _WIN32
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&own_path), &self);
    char path[1024] = "";
    GetModuleFileNameA(self, path, sizeof path);
    return path;
#else
    Dl_info info = {};
    dladdr(reinterpret_cast<void*>(&own_path), &info);
    return info.dli_fname != nullptr ? info.dli_fname : "";
#endif
}

// Each load adds a line "<build label> <the file it was loaded from>" to the
// file named by TW_MODULE_ORIGIN.
[[maybe_unused]] void record_origin()
{
    const char* path = std::getenv("TW_MODULE_ORIGIN");
    std::FILE* file = path != nullptr ? std::fopen(path, "ab") : nullptr;
    if (file != nullptr) {
        std::fprintf(file, "%s %s\n", BUILD_LABEL, own_path().c_str());
        std::fclose(file);
    }
}

[[maybe_unused]] void write_own_file()
{
    if (g_script.own_file.empty()) {
        return;
    }
    std::FILE* file = std::fopen(in_folder(g_script.own_file).c_str(), "ab");
    if (file != nullptr) {
        std::fprintf(file, "%llu\n", monotonic_milliseconds());
        std::fclose(file);
    }
}

[[maybe_unused]] void make_lock_file()
{
    if (g_script.lock_file.empty()) {
        return;
    }
    std::FILE* file = std::fopen(in_folder(g_script.lock_file).c_str(), "wb");
    if (file != nullptr) {
        std::fputs("locked\n", file);
        std::fclose(file);
    }
}

[[maybe_unused]] void remove_lock_file()
{
    if (!g_script.lock_file.empty()) {
        std::remove(in_folder(g_script.lock_file).c_str());
    }
}

// The file written at the process's end, named when the module was loaded.
std::string g_exit_path;

void save_at_exit()
{
    std::FILE* file = std::fopen(g_exit_path.c_str(), "ab");
    if (file != nullptr) {
        std::fprintf(file, "saved at exit %llu\n", monotonic_milliseconds());
        std::fclose(file);
    }
}

// The library stays mapped after its release, so that what it registered
// runs only when the process ends.
[[maybe_unused]] void save_at_process_end()
{
    if (g_script.exit_file.empty() || !g_exit_path.empty()) {
        return;
    }
    g_exit_path = in_folder(g_script.exit_file);
#ifdef _WIN32
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&save_at_exit), &self);
#else
    dlopen(own_path().c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
    std::atexit(save_at_exit);
}

// Written whole under another name, then renamed over the saved file.
[[maybe_unused]] void save_variables()
{
    if (g_script.save_file.empty()) {
        return;
    }
    std::string temporary = in_folder(g_script.save_temporary);
    std::string saved = in_folder(g_script.save_file);
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return;
    }
    std::fprintf(file, "saved %llu\n", monotonic_milliseconds());
    std::fclose(file);
#ifdef _WIN32
    MoveFileExA(temporary.c_str(), saved.c_str(), MOVEFILE_REPLACE_EXISTING);
#else
    std::rename(temporary.c_str(), saved.c_str());
#endif
}

// The answer with the sentence file's first line, when there is one.
[[maybe_unused]] HGLOBAL sentence_file_answer(long* length)
{
    std::FILE* file = std::fopen(in_folder(g_script.sentence_file).c_str(), "rb");
    if (file == nullptr) {
        return nullptr;
    }
    char line[1024] = "";
    if (std::fgets(line, sizeof line, file) == nullptr) {
        line[0] = '\0';
    }
    std::fclose(file);
    std::string sentence = line;
    while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r')) {
        sentence.pop_back();
    }
    std::string answer = "SHIORI/2.0 200 OK\r\nSender: recording\r\nSentence: " + sentence + "\r\n\r\n";
    HGLOBAL block = module_block_alloc(answer.size());
    if (block != nullptr) {
        std::memcpy(block, answer.data(), answer.size());
    }
    *length = static_cast<long>(answer.size());
    return block;
}

} // namespace

#ifndef OMIT_LOAD
MODULE_EXPORT int MODULE_CALL load(HGLOBAL text, long length)
{
    // A library that stays mapped between two loads starts over all the same.
    g_script = NEW_SCRIPT;
    read_script();
    record("load", text, length);
    g_dir.assign(static_cast<const char*>(text), length > 0 ? static_cast<std::size_t>(length) : 0);
    record_origin();
    module_block_free(text);
    // The process remembers a load in its environment, which outlives the
    // library.
    g_reloaded = std::getenv("TW_RECORDING_LOADED") != nullptr;
    set_loaded_mark();
    if (g_reloaded && g_script.crash_second_load) {
        crash("segv");
    }
    if (g_script.leak_load_bytes > 0) {
        lose_memory(g_script.leak_load_bytes);
    }
    make_lock_file();
    save_at_process_end();
    return g_script.load_result;
}
#endif

#ifndef OMIT_UNLOAD
MODULE_EXPORT int MODULE_CALL unload()
{
    record("unload", nullptr, 0);
    write_own_file();
    save_variables();
    remove_lock_file();
    return 1;
}
#endif

#ifndef OMIT_REQUEST
MODULE_EXPORT HGLOBAL MODULE_CALL request(HGLOBAL text, long* length)
{
    read_script();
    record("request", text, *length);
    bool text_was_second_change =
        text != nullptr && *length > 0 &&
        std::string(static_cast<const char*>(text), static_cast<std::size_t>(*length)).find("Event: OnSecondChange\r\n") !=
            std::string::npos;
    bool slow = g_script.slow_ms > 0 && text != nullptr && *length > 0 &&
                std::string(static_cast<const char*>(text), static_cast<std::size_t>(*length))
                        .find(g_script.slow_event_header) != std::string::npos;
    // The block as the program made it: the text and a 0 byte after it.
    std::size_t request_size = text != nullptr && *length >= 0 ? static_cast<std::size_t>(*length) + 1 : 0;
    module_block_free(text);
    if (slow) {
        wait_milliseconds(g_script.slow_ms);
    }
    if (g_script.leak_bytes > 0) {
        lose_memory(g_script.leak_bytes);
    }
    if (g_cached < g_script.cache_count) {
        lose_memory(g_script.cache_bytes);
        ++g_cached;
    }
    write_own_file();
    if (!g_script.sentence_file.empty() && text_was_second_change) {
        HGLOBAL block = sentence_file_answer(length);
        if (block != nullptr) {
            return block;
        }
    }
    if (g_reloaded && g_script.differ_after_reload) {
        static const char FAILED[] = "SHIORI/2.0 500 Internal Server Error\r\n\r\n";
        *length = static_cast<long>(sizeof FAILED - 1);
        HGLOBAL block = module_block_alloc(sizeof FAILED - 1);
        std::memcpy(block, FAILED, sizeof FAILED - 1);
        return block;
    }
    return scripted_answer(text, request_size, length);
}
#endif
