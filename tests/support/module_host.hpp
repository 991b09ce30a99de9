// A host of our own: loads the module at run time by its name and finds the exports by
// their plain names, as any host that speaks the by-address convention does.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel::testing {

// The platform's file name for a module name: libQuorvel.so for Quorvel.
inline std::string module_file_name(std::string_view module) {
    return "lib" + std::string(module) + ".so";
}

// Where the module is: the first directory of QUORVEL_MODULE_PATH (colon-separated) holding
// it, else the name alone, so that the dynamic loader's own search decides.
inline std::string find_module(std::string_view module) {
    const std::string file = module_file_name(module);
    if (const char* path = std::getenv("QUORVEL_MODULE_PATH")) {
        std::string_view dirs(path);
        while (!dirs.empty()) {
            const std::size_t colon = dirs.find(':');
            const std::string dir(dirs.substr(0, colon));
            const std::string candidate = dir + "/" + file;
            if (!dir.empty() && ::access(candidate.c_str(), R_OK) == 0) return candidate;
            if (colon == std::string_view::npos) break;
            dirs.remove_prefix(colon + 1);
        }
    }
    return file;
}

class ModuleHost {
public:
    explicit ModuleHost(std::string_view module) : path_(find_module(module)) {
        handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error("cannot load " + path_ + ": " + ::dlerror());
    }
    ~ModuleHost() { ::dlclose(handle_); }
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    const std::string& path() const { return path_; }

    // The export of that plain name as a function of the given type, or null.
    template <class Fn>
    Fn* find(const char* name) const {
        return reinterpret_cast<Fn*>(::dlsym(handle_, name));
    }

private:
    std::string path_;
    void* handle_ = nullptr;
};

}  // namespace quorvel::testing
