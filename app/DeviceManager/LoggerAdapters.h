#pragma once

// Installs the adapters that hand the camera host's and the Stream Deck bridge's log lines to
// the process-wide logger (before the device manager exists).
void installLoggerAdapters();
