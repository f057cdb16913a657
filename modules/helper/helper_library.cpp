// A library that a test module needs beside itself, as engines bring their
// own helper libraries: natively found through the module's $ORIGIN, on
// Windows beside the program.
#ifdef _WIN32
#define HELPER_EXPORT extern "C" __declspec(dllexport)
#else
#define HELPER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The label the module that needs this library gives its loads.
HELPER_EXPORT const char* helper_label()
{
    return "helper";
}
