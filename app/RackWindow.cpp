/*
 * Wraps a RackHost in a resizable window with the native title bar, and passes a press of the
 * close button on as a quit request.
 */
#include "RackWindow.h"

#include "RackHost.h"

RackWindow::RackWindow (juce::PropertiesFile& settings)
    : DocumentWindow ("ZQ-7 Valdrix", juce::Colour (0xff141311), DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
    // The window owns the host and deletes it.
    setContentOwned (new RackHost (settings), true);
    setResizable (true, true);
    setResizeLimits (1000, 500, 3200, 2400);
    centreWithSize (1620, 940);
    setVisible (true);
}

RackWindow::~RackWindow() = default;

void RackWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}
