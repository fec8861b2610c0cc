/*
 * Tests which character set the environment's locale selects and, if it is not UTF-8, rewrites the
 * variables that child processes inherit.
 */
#include "Utf8Locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>

namespace Utf8Locale
{
bool environmentIsUtf8()
{
    // Ask the C library what the environment selects, then put the process's
    // own locale back as it was.
    const char* current = std::setlocale (LC_CTYPE, nullptr);
    // Copied because later setlocale calls may overwrite the returned string.
    const std::string saved = current != nullptr ? current : "C";

    bool utf8 = false;

    if (std::setlocale (LC_CTYPE, "") != nullptr)
    {
        const char* codeset = nl_langinfo (CODESET);
        utf8 = codeset != nullptr && (std::strcmp (codeset, "UTF-8") == 0 || std::strcmp (codeset, "utf8") == 0);
    }

    std::setlocale (LC_CTYPE, saved.c_str());
    return utf8;
}

bool ensureForChildren()
{
    if (environmentIsUtf8())
        return false;

    // For example, LC_ALL=de_DE ends as LANG=de_DE plus LC_CTYPE=C.UTF-8, replacing any earlier
    // LANG.
    if (const char* all = std::getenv ("LC_ALL"); all != nullptr && *all != 0)
    {
        ::setenv ("LANG", all, 1);
        ::unsetenv ("LC_ALL");
    }

    ::setenv ("LC_CTYPE", "C.UTF-8", 1);
    return true;
}
}
