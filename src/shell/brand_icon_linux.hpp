#pragma once
// The program's icon, drawn from the brand mark, for the window's title bar and task switcher.
#include <gtk/gtk.h>

namespace vt::shell {

// The brand mark at several sizes, largest last; the caller frees it with g_list_free_full(list,
// g_object_unref).
GList* brandIconList();

} // namespace vt::shell
