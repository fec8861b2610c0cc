// A web-process extension of WebKitGTK, loaded into the web process of every
// web view the application shows: it takes the native side's events as
// messages and hands each to the page's bridge (window.__JUCE__.backend).
//
// Without it each event travels as a script of its own, run as if the user
// had acted, with its result sent back to the web view's helper and turned
// into a value there: with meters thirty times a second that cost a web view
// about a third more than the message does.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

namespace
{
// The names the framework's web view and this extension agree on.
constexpr const char* eventMessage = "juce:emitByBackend";
constexpr const char* readyMessage = "juce:eventRelayReady";

// The main frame's script context of a page, kept on the page.
constexpr const char* contextKey = "juce-main-frame-context";

void windowObjectCleared (WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (webkit_frame_is_main_frame (frame))
        g_object_set_data_full (G_OBJECT (page), contextKey,
                                webkit_frame_get_js_context_for_script_world (frame, world), g_object_unref);
}

/** window.__JUCE__.backend.emitByBackend (eventId, payload), where the page has it. */
void emitByBackend (JSCContext* context, const char* eventId, const char* payload)
{
    auto* juce = jsc_context_get_value (context, "__JUCE__");
    if (jsc_value_is_object (juce))
    {
        auto* backend = jsc_value_object_get_property (juce, "backend");
        if (jsc_value_is_object (backend) && jsc_value_object_has_property (backend, "emitByBackend"))
            g_object_unref (jsc_value_object_invoke_method (backend, "emitByBackend",
                                                            G_TYPE_STRING, eventId, G_TYPE_STRING, payload, G_TYPE_NONE));
        g_object_unref (backend);
    }
    g_object_unref (juce);

    // A listener's exception ends with the event, as it would in a script.
    jsc_context_clear_exception (context);
}

gboolean messageReceived (WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (std::strcmp (webkit_user_message_get_name (message), eventMessage) != 0)
        return FALSE;

    auto* parameters = webkit_user_message_get_parameters (message);
    auto* context = static_cast<JSCContext*> (g_object_get_data (G_OBJECT (page), contextKey));

    if (parameters != nullptr && context != nullptr && g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(ss)")))
    {
        const char* eventId = nullptr;
        const char* payload = nullptr;
        g_variant_get (parameters, "(&s&s)", &eventId, &payload);
        emitByBackend (context, eventId, payload);
    }

    return TRUE;
}

void pageCreated (WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect (page, "user-message-received", G_CALLBACK (messageReceived), nullptr);
    webkit_web_page_send_message_to_view (page, webkit_user_message_new (readyMessage, nullptr), nullptr, nullptr, nullptr);
}
}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize (WebKitWebExtension* extension)
{
    g_signal_connect (extension, "page-created", G_CALLBACK (pageCreated), nullptr);
    g_signal_connect (webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK (windowObjectCleared), nullptr);
}
