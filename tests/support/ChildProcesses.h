#pragma once

#include <juce_core/juce_core.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace testsupport
{
/** Reads one file of /proc whole (with a plain stream: the kernel reports its
    files as empty, so the framework's readers return nothing). */
inline std::string procFile (int pid, const char* name)
{
    // A process that ends while its file is read makes the read fail (ESRCH),
    // which the stream reports by throwing: a process gone has nothing to say.
    try
    {
        std::ifstream in ("/proc/" + std::to_string (pid) + "/" + name);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }
    catch (const std::ios_base::failure&)
    {
        return {};
    }
}

/** The processes whose parent is this one, zombies included. */
inline std::vector<int> childProcesses()
{
    std::vector<int> out;
    const auto self = (int) getpid();

    for (const auto& dir : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = dir.getFileName().getIntValue();
        if (pid <= 0)
            continue;

        // The name in parentheses may hold spaces: the fields start after its end.
        const auto text = procFile (pid, "stat");
        const auto close = text.rfind (')');
        if (close == std::string::npos)
            continue;

        std::istringstream rest (text.substr (close + 1));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == self)
            out.push_back (pid);
    }

    return out;
}
}
