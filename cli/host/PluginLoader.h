// Plugin: the adaptor plug-in loaded the way a host loads it. The shared
// library is opened by path at run time, its one export CreateObject makes the
// adaptor, and the adaptor is destroyed through its virtual destructor before
// the library is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DaqAdaptor;

namespace tavrel::cli {

class Plugin {
public:
    // Loads the library and creates the adaptor (which discovers the eye
    // trackers). Throws CommandError naming the file and the loader's reason.
    explicit Plugin(const std::string& path);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    DaqAdaptor& adaptor() { return *object; }
    const std::string& path() const { return library_path; }

    // The plug-in's file beside this executable (where the build puts both).
    static std::string default_path();

    // When the plug-in found no board it cannot say whether the search for
    // trackers failed or found none: this asks the eye-tracker SDK that the
    // plug-in loaded to search once more and returns its status (0: the
    // search worked), or -1 when the SDK is not loaded under its usual name.
    int repeat_search() const;

    // Applies licence keys to the tracker at `address` through the SDK that
    // the plug-in loaded (the plug-in offers no way to), one validation
    // result per key into `results`. Returns the SDK's status, or -1 when the
    // SDK is not loaded under its usual name.
    int apply_licenses(const std::string& address, const std::vector<std::vector<uint8_t>>& keys,
                       std::vector<int>& results) const;

    // The SDK's system clock (tobii_research_get_system_time_stamp) of the SDK
    // that the plug-in loaded: the clock of every packet's system time stamp
    // and of the time anchor. The function may be called on any thread while
    // the plug-in is loaded; it returns false when the clock could not be
    // read. An empty function when the SDK is not loaded under its usual name.
    std::function<bool(int64_t&)> sdk_system_clock() const;

private:
    std::string library_path;
    void* handle = nullptr;
    DaqAdaptor* object = nullptr;
};

}  // namespace tavrel::cli
