// Windows and what their web views report: sizes, visibility, load progress, titles, addresses,
// navigation and new-window decisions, and closing.
#include <gtest/gtest.h>

#include <algorithm>

#include "backend_harness.h"
#include "loopback_server.h"
#include "test_pages.h"

namespace shell::gtk::testing {
namespace {

bool contains(const std::vector<std::string>& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

// Position of the first event, or the end.
std::size_t position(const std::vector<std::string>& events, const std::string& event) {
  return static_cast<std::size_t>(std::find(events.begin(), events.end(), event) - events.begin());
}

TEST(Window, OpensWithItsTitleSizesAndHandle) {
  LoopbackServer server;
  server.serve("/index.html", page("window.__SHELL__.invoke('ready');"));
  BackendHarness harness;

  harness.drive([&] {
    WindowSpec spec = harness.window_spec(server.origin() + "/index.html");
    spec.options.title = "Vorn — test";
    spec.options.inner_size = {640, 480};
    spec.options.min_inner_size = LogicalSize{500, 400};
    spec.options.ephemeral_data = true;
    spec.options.devtools = true;
    spec.icon_rgba.assign(32 * 32 * 4, 0x80);
    harness.open_window(std::move(spec));
    harness.wait_call("ready");
    GtkWindow* window = harness.window();
    ASSERT_NE(window, nullptr);
    harness.on_main([&] {
      EXPECT_STREQ(gtk_window_get_title(window), "Vorn — test");
      EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
      int width = 0, height = 0;
      gtk_window_get_default_size(window, &width, &height);
      EXPECT_EQ(width, 640);
      EXPECT_EQ(height, 480);
      // The smallest size GTK lets the window take covers the minimum inner size.
      int minimum_width = 0, minimum_height = 0;
      gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_HORIZONTAL, -1, &minimum_width,
                         nullptr, nullptr, nullptr);
      gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_VERTICAL, -1, &minimum_height, nullptr,
                         nullptr, nullptr);
      EXPECT_GE(minimum_width, 500);
      EXPECT_GE(minimum_height, 400);
      auto* view = WEBKIT_WEB_VIEW(gtk_window_get_child(window));
      ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(view));
      EXPECT_TRUE(webkit_network_session_is_ephemeral(webkit_web_view_get_network_session(view)));
      EXPECT_TRUE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
      EXPECT_FALSE(harness.backend().native_window_handle("no-such-window").ok());
    });
  });
}

TEST(Window, StartsHiddenAndShowsOnRequest) {
  LoopbackServer server;
  server.serve("/index.html", page("window.__SHELL__.invoke('ready');"));
  BackendHarness harness;

  harness.drive([&] {
    WindowSpec spec = harness.window_spec(server.origin() + "/index.html");
    spec.options.visible = false;
    harness.open_window(std::move(spec));
    harness.wait_call("ready");  // a hidden window's page loads all the same
    GtkWindow* window = harness.window();
    EXPECT_FALSE(harness.on_main([&] { return gtk_widget_get_visible(GTK_WIDGET(window)); }));
    // By default: the persistent session, no developer tools.
    harness.on_main([&] {
      auto* view = WEBKIT_WEB_VIEW(gtk_window_get_child(window));
      EXPECT_FALSE(webkit_network_session_is_ephemeral(webkit_web_view_get_network_session(view)));
      EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
    });
    EXPECT_TRUE(harness.on_main(
        [&] { return harness.backend().window_request("main", WindowRequest::Show).ok(); }));
    EXPECT_TRUE(harness.on_main([&] { return gtk_widget_get_visible(GTK_WIDGET(window)); }));
    EXPECT_FALSE(harness.on_main([&] {
      return harness.backend().window_request("no-such-window", WindowRequest::Focus).ok();
    }));
  });
}

TEST(Window, ReportsClosingAndForgetsTheWindow) {
  LoopbackServer server;
  server.serve("/index.html", page("window.__SHELL__.invoke('ready');"));
  BackendHarness harness;

  harness.drive([&] {
    harness.open_window(harness.window_spec(server.origin() + "/index.html"));
    harness.wait_call("ready");
    GtkWindow* window = harness.window();
    harness.on_main([&] { gtk_window_destroy(window); });
    EXPECT_TRUE(harness.wait_event("closed"));
    harness.on_main([&] {
      EXPECT_FALSE(harness.backend().native_window_handle("main").ok());
      EXPECT_FALSE(harness.backend().run_script("main-view", "1").ok());
    });
  });
}

TEST(Window, ReportsAddressLoadProgressAndTitle) {
  LoopbackServer server;
  server.serve("/first.html", page("window.__SHELL__.invoke('ready');", "", "First title"));
  const std::string first = server.origin() + "/first.html";
  BackendHarness harness;

  harness.drive([&] {
    harness.open_window(harness.window_spec(first));
    ASSERT_TRUE(harness.wait_event("load-finished:" + first));
    ASSERT_TRUE(harness.wait_event("title:First title"));
    const auto events = harness.events();
    EXPECT_TRUE(contains(events, "address:" + first));
    EXPECT_LT(position(events, "address:" + first), position(events, "load-finished:" + first));
    EXPECT_LT(position(events, "load-started:" + first),
              position(events, "load-finished:" + first));

    harness.on_main([&] {
      ASSERT_TRUE(harness.backend().run_script("main-view", "document.title = 'Second';").ok());
    });
    EXPECT_TRUE(harness.wait_event("title:Second"));
  });
}

// Every navigation, of the top frame and of embedded frames, passes the decision; a denied one
// does not load.
TEST(Navigation, TopFrameAndFrameNavigationsAreDecided) {
  LoopbackServer app;
  LoopbackServer foreign;
  const std::string top = app.origin() + "/index.html";
  const std::string frame = foreign.origin() + "/frame.html";
  const std::string denied_frame = app.origin() + "/denied-frame.html";
  const std::string denied_top = app.origin() + "/denied-top.html";
  const std::string after = app.origin() + "/after.html";
  // The top page's load event waits for its frames, so its report comes after any frame ran.
  app.serve(
      "/index.html",
      page("window.addEventListener('load', () => window.__SHELL__.invoke('top-loaded'));",
           "<iframe src='" + frame + "'></iframe><iframe src='" + denied_frame + "'></iframe>"));
  foreign.serve("/frame.html", page("window.__SHELL__.invoke('frame-ran');"));
  app.serve("/denied-frame.html", page("window.__SHELL__.invoke('denied-frame-ran');"));
  app.serve("/denied-top.html", page("window.__SHELL__.invoke('denied-top-ran');"));
  app.serve("/after.html", page("window.__SHELL__.invoke('after-ran');"));
  BackendHarness harness;
  harness.navigation_answer = [](const std::string& address) {
    return address.find("/denied-") == std::string::npos;
  };

  harness.drive([&] {
    harness.open_window(harness.window_spec(top));
    harness.wait_call("frame-ran");
    harness.wait_call("top-loaded");
    const auto events = harness.events();
    EXPECT_TRUE(contains(events, "nav:" + top));
    EXPECT_TRUE(contains(events, "nav:" + frame));
    EXPECT_TRUE(contains(events, "nav-denied:" + denied_frame));
    EXPECT_FALSE(harness.has_call("denied-frame-ran"));

    harness.on_main([&] {
      ASSERT_TRUE(
          harness.backend().run_script("main-view", "location.href = '" + denied_top + "';").ok());
    });
    ASSERT_TRUE(harness.wait_event("nav-denied:" + denied_top));
    harness.on_main([&] { ASSERT_TRUE(harness.backend().load_address("main-view", after).ok()); });
    harness.wait_call("after-ran");
    EXPECT_FALSE(harness.has_call("denied-top-ran"));
    EXPECT_FALSE(contains(harness.events(), "load-started:" + denied_top));
    EXPECT_TRUE(contains(harness.events(), "nav:" + after));
  });
}

struct NewWindowCase {
  const char* name;
  NewWindowAnswer answer;
  int windows_after;  // the app's windows once both requests were answered
  bool opened_window_is_null;
};

class NewWindow : public ::testing::TestWithParam<NewWindowCase> {};

TEST_P(NewWindow, RequestsAreDecidedAndOnlyAllowedOnesOpen) {
  LoopbackServer server;
  const std::string popup = server.origin() + "/popup.html";
  const std::string linked = server.origin() + "/linked.html";
  server.serve("/index.html", page(R"JS(
    const opened = window.open(')JS" +
                                   popup + R"JS(');
    const link = document.createElement('a');
    link.href = ')JS" + linked + R"JS(';
    link.target = '_blank';
    document.body.appendChild(link);
    link.click();
    window.__SHELL__.invoke('asked', {openedIsNull: opened === null});
  )JS"));
  server.serve("/popup.html", page(""));
  server.serve("/linked.html", page(""));
  BackendHarness harness;
  harness.new_window_answer = GetParam().answer;

  harness.drive([&] {
    harness.open_window(harness.window_spec(server.origin() + "/index.html"));
    const RecordedCall asked = harness.wait_call("asked");
    EXPECT_EQ(asked.json(), std::string("{\"openedIsNull\":") +
                                (GetParam().opened_window_is_null ? "true" : "false") + "}");
    ASSERT_TRUE(harness.wait_event("new-window:" + popup));
    ASSERT_TRUE(harness.wait_event("new-window:" + linked));
    // A round trip through the page: by its end the engine has acted on both answers.
    harness.on_main([&] {
      ASSERT_TRUE(
          harness.backend().run_script("main-view", "window.__SHELL__.invoke('sync');").ok());
    });
    harness.wait_call("sync");
    GtkWindow* window = harness.window();
    const int expected = GetParam().windows_after;
    EXPECT_TRUE(harness.wait_until([&] {
      return harness.on_main([&] { return application_window_count(window); }) >= expected;
    }));
    EXPECT_EQ(harness.on_main([&] { return application_window_count(window); }), expected);
    const auto events = harness.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "new-window:" + popup), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "new-window:" + linked), 1);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NewWindow,
    ::testing::Values(NewWindowCase{"deny", NewWindowAnswer::Deny, 1, true},
                      NewWindowCase{"create", NewWindowAnswer::Create, 1, true},
                      NewWindowCase{"allow", NewWindowAnswer::Allow, 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shell::gtk::testing
