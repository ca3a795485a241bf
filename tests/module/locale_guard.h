// locale_guard.h - switches the process's locale for one test and back.
#ifndef FOURPEEL_TESTS_LOCALE_GUARD_H
#define FOURPEEL_TESTS_LOCALE_GUARD_H

#include <clocale>
#include <string>

// Each guard reinstates on destruction the locale its constructor found, so nested guards must end
// in reverse order.
class LocaleGuard {
public:
    explicit LocaleGuard(const char *name) : saved_(std::setlocale(LC_ALL, nullptr))
    {
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleGuard() { std::setlocale(LC_ALL, saved_.c_str()); }
    LocaleGuard(const LocaleGuard &) = delete;
    LocaleGuard &operator=(const LocaleGuard &) = delete;
    bool ok() const { return ok_; }

private:
    // Copied, since a later setlocale call may overwrite the string the query returned.
    std::string saved_;
    bool ok_;
};

#endif
