/*
 * Runs Utf8Locale::ensureForChildren against a table of environments and compares its result and
 * the variables it leaves behind. The environment belongs to the whole process, so the fixture
 * saves it before the test and restores it afterwards.
 */
#include "Utf8Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace
{
using Env = std::map<std::string, std::optional<std::string>>;
// Only these four are saved, set and compared; a case using another variable needs it added here,
// or it is ignored.
const char* const localeVariables[] = { "LC_ALL", "LC_CTYPE", "LANG", "LC_NUMERIC" };

/** Sets the locale variables for one case and puts the machine's back after it. */
class LocaleEnvironment : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An unset variable is kept as nullopt, distinct from one set to an empty string.
        for (auto* name : localeVariables)
            if (const char* v = std::getenv (name))
                saved[name] = std::string (v);
            else
                saved[name] = std::nullopt;
    }

    void TearDown() override { apply (saved); }

    // Variables missing from the map are unset, so nothing from the machine or the previous case
    // leaks into the next.
    static void apply (const Env& env)
    {
        for (auto* name : localeVariables)
        {
            auto it = env.find (name);
            if (it != env.end() && it->second.has_value())
                ::setenv (name, it->second->c_str(), 1);
            else
                ::unsetenv (name);
        }
    }

    static std::optional<std::string> get (const char* name)
    {
        if (const char* v = std::getenv (name))
            return std::string (v);
        return std::nullopt;
    }

    Env saved;
};

struct Case
{
    const char* what;
    Env before;
    bool changes;
    Env after;
};

TEST_F (LocaleEnvironment, TheCharacterTypeBecomesUtf8AndTheOtherCategoriesStay)
{
    // LC_ALL outranks the other variables, so the POSIX case expects it unset, with its value kept
    // in LANG. The xx_YY case expects a change although its name ends in UTF-8: judging by the
    // name alone would fail it.
    const Case cases[] = {
        { "nothing set", {}, true, { { "LC_CTYPE", "C.UTF-8" } } },
        { "LANG=C", { { "LANG", "C" } }, true, { { "LANG", "C" }, { "LC_CTYPE", "C.UTF-8" } } },
        { "LC_ALL=POSIX overrides LC_CTYPE: moved to LANG",
          { { "LC_ALL", "POSIX" }, { "LC_NUMERIC", "C" } }, true,
          { { "LANG", "POSIX" }, { "LC_CTYPE", "C.UTF-8" }, { "LC_NUMERIC", "C" } } },
        { "a locale that is not installed", { { "LANG", "xx_YY.UTF-8" } }, true,
          { { "LANG", "xx_YY.UTF-8" }, { "LC_CTYPE", "C.UTF-8" } } },
        { "already UTF-8 through LC_ALL", { { "LC_ALL", "C.UTF-8" } }, false, { { "LC_ALL", "C.UTF-8" } } },
        { "already UTF-8 through LC_CTYPE", { { "LANG", "C" }, { "LC_CTYPE", "C.UTF-8" } }, false,
          { { "LANG", "C" }, { "LC_CTYPE", "C.UTF-8" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        apply (c.before);
        EXPECT_EQ (Utf8Locale::ensureForChildren(), c.changes);

        for (auto* name : localeVariables)
        {
            auto it = c.after.find (name);
            // A variable the case does not list must be unset.
            EXPECT_EQ (get (name), it != c.after.end() ? it->second : std::nullopt) << name;
        }

        EXPECT_TRUE (Utf8Locale::environmentIsUtf8());
    }
}
}
