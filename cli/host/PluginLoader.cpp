/*
 * Loads the adaptor plug-in's shared library by path, makes its adaptor through the CreateObject
 * export, and separately reaches into the eye-tracker SDK that the plug-in itself loaded in order
 * to search again, apply licence keys and read the SDK's clock. A small per-platform layer hides
 * the loader: LoadLibrary and GetProcAddress on Windows, dlopen and dlsym elsewhere. SDK functions
 * are looked up by name in the already-loaded SDK, never linked, and each lookup's handle from
 * loaded_library is given back with release_loaded. The constructor closes the library on every
 * failure after opening it, so a thrown error leaves nothing loaded; the destructor frees the
 * adaptor before closing the library.
 */
#include "host/PluginLoader.h"

#include "host/ExitCodes.h"
#include "framework/DaqAdaptor.h"
#include "tobii_research.h"  // the types of the SDK functions that the command calls itself
#include "tobii_research_eyetracker.h"

#include <cstring>
#include <exception>
#include <filesystem>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#ifndef TAVREL_PLUGIN_FILE
#  error "the build defines TAVREL_PLUGIN_FILE, the plug-in's file name"
#endif

namespace tavrel::cli {
namespace {

using CreateObjectFunction = DaqAdaptor* (*)();

#if defined(_WIN32)

const char* const kSdkFile = "tobii_research.dll";

// GetLastError is read first, before any other call can replace the code; trailing CR, LF and
// spaces are trimmed and the code is appended, falling back to "error N" when FormatMessageA finds
// no text.
std::string last_error_text()
{
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n ? std::string(text, n) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message + " (error " + std::to_string(code) + ")";
}

void* open_library(const std::string& path)
{
    // The altered search path finds the plug-in's own DLLs in its folder.
    return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
void* find_symbol(void* handle, const char* name)
{
    const FARPROC function = GetProcAddress(static_cast<HMODULE>(handle), name);
    void* address = nullptr;
    std::memcpy(&address, &function, sizeof address);  // no function-pointer cast warning
    return address;
}
void close_library(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
// The library if the process has loaded it already; never loads it.
void* loaded_library(const char* file) { return GetModuleHandleA(file); }
// GetModuleHandleA takes no reference of its own, so there is nothing to give back here; on POSIX
// the dlopen handle is returned with dlclose.
void release_loaded(void*) {}
std::string loader_error() { return last_error_text(); }

std::filesystem::path executable_path()
{
    char buffer[MAX_PATH * 4];
    // A return of 0 gives an empty path, which default_path takes as "location unknown".
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    return std::filesystem::path(std::string(buffer, n));
}

#else

const char* const kSdkFile = "libtobii_research.so";

void* open_library(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }
void close_library(void* handle) { dlclose(handle); }
void* loaded_library(const char* file) { return dlopen(file, RTLD_NOW | RTLD_NOLOAD); }
void release_loaded(void* handle) { dlclose(handle); }
std::string loader_error()
{
    const char* text = dlerror();
    return text ? text : "unknown reason";
}

std::filesystem::path executable_path()
{
    std::error_code ec;
    // On failure ec is set and the result is an empty path, which default_path treats as unknown.
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

#endif

using FindAllFunction = decltype(&tobii_research_find_all_eyetrackers);
using GetTrackerFunction = decltype(&tobii_research_get_eyetracker);
using ApplyLicensesFunction = decltype(&tobii_research_apply_licenses);
using FreeListFunction = decltype(&tobii_research_free_eyetrackers);
using SystemTimeFunction = decltype(&tobii_research_get_system_time_stamp);

// Copies the symbol's object pointer into the function-pointer type with memcpy rather than a
// cast; the result is null when the symbol is missing, and each caller checks it.
template <typename Function>
Function sdk_function(void* library, const char* name)
{
    void* address = find_symbol(library, name);
    Function function = nullptr;
    std::memcpy(&function, &address, sizeof function);
    return function;
}

}  // namespace

int Plugin::repeat_search() const
{
    void* sdk = loaded_library(kSdkFile);
    if (!sdk)
        return -1;
    const auto find_all = sdk_function<FindAllFunction>(sdk, "tobii_research_find_all_eyetrackers");
    const auto free_list = sdk_function<FreeListFunction>(sdk, "tobii_research_free_eyetrackers");
    // Stays -1 when either function is missing from the SDK, so -1 covers both "not loaded" and
    // "incomplete".
    int status = -1;
    if (find_all && free_list) {
        TobiiResearchEyeTrackers* list = nullptr;
        status = static_cast<int>(find_all(&list));
        // The list is freed whenever the SDK handed one back, whatever the status.
        if (list)
            free_list(list);
    }
    release_loaded(sdk);
    return status;
}

int Plugin::apply_licenses(const std::string& address, const std::vector<std::vector<uint8_t>>& keys,
                           std::vector<int>& results) const
{
    // Filled with UNKNOWN before anything can fail, so the caller always gets exactly one result
    // per key, even on -1 or a failed tracker lookup.
    results.assign(keys.size(), TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_UNKNOWN);
    void* sdk = loaded_library(kSdkFile);
    if (!sdk)
        return -1;
    const auto get_tracker = sdk_function<GetTrackerFunction>(sdk, "tobii_research_get_eyetracker");
    const auto apply = sdk_function<ApplyLicensesFunction>(sdk, "tobii_research_apply_licenses");
    int status = -1;
    if (get_tracker && apply) {
        TobiiResearchEyeTracker* tracker = nullptr;
        status = static_cast<int>(get_tracker(address.c_str(), &tracker));
        if (status == TOBII_RESEARCH_STATUS_OK) {
            // Parallel arrays of pointers and sizes as the SDK takes them; they point into keys,
            // which outlives the apply call.
            std::vector<const void*> contents;
            std::vector<size_t> sizes;
            for (const std::vector<uint8_t>& key : keys) {
                contents.push_back(key.data());
                sizes.push_back(key.size());
            }
            std::vector<TobiiResearchLicenseValidationResult> verdicts(keys.size(),
                                                                       TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_UNKNOWN);
            status = static_cast<int>(apply(tracker, contents.data(), sizes.data(), verdicts.data(), keys.size()));
            for (size_t i = 0; i < verdicts.size(); ++i)
                results[i] = static_cast<int>(verdicts[i]);
        }
    }
    release_loaded(sdk);
    return status;
}

std::function<bool(int64_t&)> Plugin::sdk_system_clock() const
{
    // The SDK stays loaded as long as the plug-in is (the plug-in holds it), so
    // the function stays valid without a reference of our own.
    void* sdk = loaded_library(kSdkFile);
    if (!sdk)
        return {};
    const auto now = sdk_function<SystemTimeFunction>(sdk, "tobii_research_get_system_time_stamp");
    // The reference is given back at once; the captured pointer relies on the plug-in keeping the
    // SDK loaded.
    release_loaded(sdk);
    if (!now)
        return {};
    return [now](int64_t& time_us) { return now(&time_us) == TOBII_RESEARCH_STATUS_OK; };
}

std::string Plugin::default_path()
{
    const std::filesystem::path exe = executable_path();
    // Empty when the executable's path could not be read.
    if (exe.empty())
        return TAVREL_PLUGIN_FILE;  // the loader's own search
    return (exe.parent_path() / TAVREL_PLUGIN_FILE).string();
}

Plugin::Plugin(const std::string& path) : library_path(path)
{
    handle = open_library(path);
    if (!handle)
        throw CommandError("cannot load the plug-in " + path + ": " + loader_error());
    // loader_error is read straight after the lookup so that its text belongs to this failure.
    auto create = reinterpret_cast<CreateObjectFunction>(find_symbol(handle, "CreateObject"));
    if (!create) {
        const std::string reason = loader_error();
        close_library(handle);
        throw CommandError("cannot load the plug-in " + path + ": it has no CreateObject (" + reason + ")");
    }
    // An exception from CreateObject closes the library and is rethrown unchanged.
    try {
        object = create();
    } catch (...) {
        close_library(handle);
        throw;
    }
    if (!object) {
        close_library(handle);
        throw CommandError("the plug-in " + path + " created no adaptor (CreateObject returned null)");
    }
}

Plugin::~Plugin()
{
    delete object;  // virtual destructor: the plug-in's own code frees it
    // Runs after the delete, because the adaptor's destructor code lives in this library.
    close_library(handle);
}

}  // namespace tavrel::cli
