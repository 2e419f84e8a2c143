#pragma once

namespace kestrel::tool {

// Names the folder where the library saves archive indexes for this run: none
// with --no-index-cache; KESTREL_INDEX_CACHE when set (the library reads it
// itself: a folder, or empty or "off" for none); otherwise
// $XDG_CACHE_HOME/kestrel, else $HOME/.cache/kestrel, else (on Windows)
// %LOCALAPPDATA%/kestrel, and none when no such variable is set.
void chooseIndexFolder(bool noIndexCache);

}  // namespace kestrel::tool
