#pragma once
// Files the page hands to the user: it builds them as blobs of its own origin and clicks a link
// with a download name. Those are saved where the user chooses in a native save dialog; any
// other download is cancelled.
#include <webkit2/webkit2.h>

namespace platform::gtk {

// Whether `uri` is a blob the application page made ("blob:qvsql://app/...").
bool page_blob(const char* uri);

// Saves the page's downloads started in `context` through a save dialog over the view's window.
void save_page_downloads(WebKitWebContext* context);

}  // namespace platform::gtk
