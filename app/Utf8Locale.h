#pragma once

/** Makes the process environment name a UTF-8 character set before anything
    else runs.

    With no locale set (LANG and LC_ALL unset, as under a service manager or in
    a minimal container) GLib and GTK, in the web view's helper process and in
    the file dialogs, take the "C" locale's ASCII: file names and labels with
    non-ASCII letters then come back as '?' or fail to convert. The application
    keeps its text in UTF-8 whatever the locale, so only the character type is
    changed: LC_CTYPE becomes C.UTF-8 (present on every glibc system), and a
    set LC_ALL, which would override it, is moved to LANG so the user's other
    categories (messages, numbers, dates) stay as they were.
*/
namespace Utf8Locale
{
    /** Main thread, first thing in main(), before any thread or child exists
        (it changes the environment). Returns true when it changed anything. */
    bool ensureForChildren();

    /** True when the environment's locale, as a child would take it, uses UTF-8. */
    bool environmentIsUtf8();
}
