// Routes whose handlers have not landed yet answer 501, so the table can be complete.
#include "bridge/json_reply.hpp"
#include "bridge/server.hpp"

namespace vt::bridge {

namespace {
void pending(http::ResponseWriter& w) {
    writeJSONError(w, 501, "not available in this build");
}
} // namespace

void server::handleSave(http::ResponseWriter& w, http::Request&) const {
    pending(w);
}
void server::handleLibrary(http::ResponseWriter& w, http::Request&) const {
    pending(w);
}
void server::handleForget(http::ResponseWriter& w, http::Request&) const {
    pending(w);
}
void server::handleLocalFile(http::ResponseWriter& w, http::Request&) const {
    pending(w);
}
void server::handleReveal(http::ResponseWriter& w, http::Request&) const {
    pending(w);
}
void server::handleSettings(http::ResponseWriter& w, http::Request&) const {
    pending(w);
}
void server::handleInfo(http::ResponseWriter& w, http::Request&) const {
    pending(w);
}
void server::handleUpdate(http::ResponseWriter& w, http::Request&) const {
    pending(w);
}

} // namespace vt::bridge
