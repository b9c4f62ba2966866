// The order names are shown in: as the desktop's locale sorts them (its collation in the C
// library), without regard to case, so that "Äpfel" stands beside "apfel" and not after "Zebra".
// Two names that collate alike (case variants, unknown characters) still keep one order: their
// bytes decide.
//
// Threads: any; a collation is read-only once made.
#pragma once

#include <locale.h>

#include <memory>
#include <string>
#include <string_view>

class NameCollation {
public:
    // The collation of the named locale. A locale that cannot be had orders by the case-folded
    // characters.
    explicit NameCollation(const char* localeName);
    ~NameCollation();
    NameCollation(const NameCollation&) = delete;
    NameCollation& operator=(const NameCollation&) = delete;

    // A key per name (a path's bytes, UTF-8 or not); keys compare with < as the names sort.
    std::wstring Key(std::string_view name) const;
    std::wstring Key(std::u16string_view name) const;
    bool Less(std::string_view a, std::string_view b) const { return Key(a) < Key(b); }
    bool HasLocale() const { return locale_ != static_cast<locale_t>(0); }

private:
    locale_t locale_ = static_cast<locale_t>(0);
};

// The collation of the program's locale: the one the toolkit took from the desktop (LC_ALL,
// LC_COLLATE, LANG) when it started, followed when it changes.
std::shared_ptr<const NameCollation> DesktopNameCollation();
