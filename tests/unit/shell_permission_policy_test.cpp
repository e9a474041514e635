// The web view grants notifications to the program's own page and nothing else to anyone.
#include "shell/permission_policy.hpp"

#include <gtest/gtest.h>

namespace {

using vt::shell::originOf;
using vt::shell::permissionGranted;
using vt::shell::PermissionKind;

constexpr const char* page = "http://127.0.0.1:43117/?t=0123456789abcdef";

TEST(PermissionPolicy, NotificationsForTheOwnOriginOnly) {
    struct Case {
        const char* requester;
        PermissionKind kind;
        bool granted;
    };
    const Case cases[] = {
        {"http://127.0.0.1:43117/?t=0123456789abcdef", PermissionKind::notifications, true},
        {"http://127.0.0.1:43117/", PermissionKind::notifications, true},
        {"HTTP://127.0.0.1:43117/app.js#x", PermissionKind::notifications, true},
        {"http://127.0.0.1:43117", PermissionKind::notifications, true},
        {"http://127.0.0.1:43117/", PermissionKind::other, false},
        {"http://127.0.0.1:43118/", PermissionKind::notifications, false},
        {"http://127.0.0.1/", PermissionKind::notifications, false},
        {"https://127.0.0.1:43117/", PermissionKind::notifications, false},
        {"http://localhost:43117/", PermissionKind::notifications, false},
        {"http://127.0.0.1:43117@example.com/", PermissionKind::notifications, false},
        {"http://127.0.0.1:431170/", PermissionKind::notifications, false},
        {"https://example.com/", PermissionKind::notifications, false},
        {"file:///home/user/page.html", PermissionKind::notifications, false},
        {"about:blank", PermissionKind::notifications, false},
        {"", PermissionKind::notifications, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requester);
        EXPECT_EQ(permissionGranted(c.kind, c.requester, page), c.granted);
    }
}

TEST(PermissionPolicy, NothingWithoutAnOwnPage) {
    EXPECT_FALSE(permissionGranted(PermissionKind::notifications, "", ""));
    EXPECT_FALSE(permissionGranted(PermissionKind::notifications, "about:blank", "about:blank"));
}

TEST(PermissionPolicy, OriginIsSchemeHostAndPort) {
    EXPECT_EQ(originOf("http://127.0.0.1:8080/a/b?c#d"), "http://127.0.0.1:8080");
    EXPECT_EQ(originOf("http://127.0.0.1:8080\\evil"), "http://127.0.0.1:8080");
    EXPECT_EQ(originOf("http://user@127.0.0.1:8080/"), "");
    EXPECT_EQ(originOf("data:text/html,x"), "");
}

} // namespace
