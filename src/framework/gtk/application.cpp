/*
 * Runs the program's single window on GTK and WebKitGTK. Builder::run sets the program name and
 * window class to the application identifier and starts GTK. It then builds a WindowState for the
 * first window config marked create, collects extension scripts and makes the command bridge. Last
 * it runs a non-unique GtkApplication whose activate signal calls create_window. The navigation
 * policy keeps the view on the program's own page addresses and passes user-clicked outside links
 * through the grant as an opener command. Destroying the window, a close request from the page or
 * SIGINT stops the loop, and run then ends the process. g_state lets emit_event reach the window
 * from other threads.
 */
#include "framework/application.hpp"

#include <fmt/format.h>
#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "owned.hpp"
#include "window_state.hpp"

namespace studvane::framework {
namespace {

// Only this exact argument, anywhere in the arguments, turns automation on.
constexpr std::string_view k_automation_flag = "--automation";

// Set once in run before the loop starts and read by emit_event's task on the main thread; events
// sent before that are dropped.
WindowState* g_state = nullptr;

// Outside addresses go to the URL opener through the grant, never into the window.
void open_outside(WindowState* state, const std::string& uri) {
  // The caller counts as the own page only if the view currently shows one, so a foreign page's
  // link is refused by the grant. The empty respond drops every answer, so a refusal or a missing
  // opener passes silently.
  const char* current = webkit_web_view_get_uri(state->view);
  IncomingCall call;
  call.name = module_command_name("opener", "open_address");
  call.args = nlohmann::json{{"url", uri}};
  call.from_own_page = is_own_page_address(current != nullptr ? current : "");
  call.window_label = state->window_label;
  call.webview_label = state->webview_label;
  call.respond = [](Answer) {};
  state->bridge->invoke(std::move(call));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Response decisions are left to WebKit's default by returning FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* state = static_cast<WindowState*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri != nullptr ? uri : "";
  const bool own = is_own_page_address(address);
  // Only in-view navigations to the own page go ahead; a new-window request is ignored even for an
  // own address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  const bool link = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                    webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // Only user-gesture link clicks and new-window requests reach the opener. A script setting
  // location on a timer is dropped without opening anything.
  if (!own && link && webkit_navigation_action_is_user_gesture(action)) open_outside(state, address);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has a fresh listener registry of its own.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowState*>(data)->bridge->listeners().clear();
}

// Returning null means no second view is ever made for window.open.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_view_close(WebKitWebView*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Destroying the window leads to on_window_destroy, which quits the application.
  if (state->window != nullptr) gtk_widget_destroy(state->window);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Cleared so that on_interrupt and open_outside never touch destroyed widgets.
  state->window = nullptr;
  state->view = nullptr;
  g_application_quit(G_APPLICATION(state->application));
}

// Ctrl-C in the terminal that started the window ends it as closing the window does.
gboolean on_interrupt(gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (state->window != nullptr) {
    gtk_widget_destroy(state->window);
  } else {
    g_application_quit(G_APPLICATION(state->application));
  }
  // The source is removed after it fires, so this handler runs at most once.
  return G_SOURCE_REMOVE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // An automation session drives the one existing view instead of getting a new one.
  return static_cast<WindowState*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto* state = static_cast<WindowState*>(data);
  const gtk::Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  // Names the product and the package version for the automation client.
  webkit_application_info_set_name(info.get(), state->context.config.product_name.c_str());
  const auto& version = state->context.package.version;
  webkit_application_info_set_version(info.get(), static_cast<guint64>(version.major),
                                      static_cast<guint64>(version.minor), static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void apply_window_settings(GtkWindow* window, const WindowConfig& config, const WindowIcon& icon) {
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<gint>(config.width), static_cast<gint>(config.height));
  GdkGeometry hints{};
  int mask = 0;
  // Either bound sets a hint, with the missing one as 0 for minimum and G_MAXINT for maximum:
  // min_width 400 alone gives a 400 by 0 minimum.
  if (config.min_width || config.min_height) {
    hints.min_width = static_cast<gint>(config.min_width.value_or(0));
    hints.min_height = static_cast<gint>(config.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    hints.max_width = static_cast<gint>(config.max_width.value_or(G_MAXINT));
    hints.max_height = static_cast<gint>(config.max_height.value_or(G_MAXINT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focus);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  // skip_taskbar drives both the taskbar and the pager hints.
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // A position is applied only when both coordinates are given.
  if (config.x && config.y) gtk_window_move(window, static_cast<gint>(*config.x), static_cast<gint>(*config.y));
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  // The buffer must hold exactly width × height × 4 bytes, for example 4096 for 32 by 32. The
  // pixbuf wraps it without a copy or a free function.
  if (icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4 && icon.width > 0) {
    const gtk::Object<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                 static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_icon(window, pixbuf.get());
  }
}

void apply_view_settings(WebKitWebView* view, const WindowConfig& config) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  // Developer tools stay off unless the config sets them true.
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
  if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
  if (config.background_color) {
    GdkRGBA colour;
    // A colour that does not parse leaves the default background.
    if (gdk_rgba_parse(&colour, config.background_color->c_str())) webkit_web_view_set_background_color(view, &colour);
  }
}

std::expected<void, std::string> create_window(WindowState& state, bool automation,
                                               const std::vector<std::string>& scripts) {
  const WindowConfig& config = *state.config;
  // An incognito window gets an ephemeral context, which keeps no website data on disk.
  WebKitWebContext* web_context = config.incognito ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
  if (web_context == nullptr) return std::unexpected(std::string("cannot create the web context"));
  // Schemes and their security entries must exist before the first view.
  register_schemes(web_context, &state);
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &state);
  }

  const gtk::Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
  connect_script_bridge(content.get(), &state);
  for (const auto& source : scripts) {
    // Scripts go into the top frame only, at document start, so they run before the page's own
    // scripts on every load.
    const gtk::Owned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  }

  // `is-controlled-by-automation` can only be set when the view is made.
  GtkWidget* view_widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content.get(),
                              "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  if (view_widget == nullptr) return std::unexpected(std::string("cannot create the web view"));
  state.view = WEBKIT_WEB_VIEW(view_widget);
  apply_view_settings(state.view, config);

  state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (state.window == nullptr) return std::unexpected(std::string("cannot create the window"));
  // Tying the window to the application keeps g_application_run going while the window exists.
  gtk_window_set_application(GTK_WINDOW(state.window), state.application);
  apply_window_settings(GTK_WINDOW(state.window), config, state.context.default_icon);
  gtk_container_add(GTK_CONTAINER(state.window), view_widget);

  g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state);
  g_signal_connect(state.view, "create", G_CALLBACK(on_create), &state);
  g_signal_connect(state.view, "close", G_CALLBACK(on_view_close), &state);
  g_signal_connect(state.window, "destroy", G_CALLBACK(on_window_destroy), &state);

  const std::string start = fmt::format("{}/{}", k_page_origin, config.start_page);
  webkit_web_view_load_uri(state.view, start.c_str());
  // A hidden window still shows its view, so showing the window later displays the page.
  if (config.visible) {
    gtk_widget_show_all(state.window);
  } else {
    gtk_widget_show(view_widget);
  }
  if (config.focus && config.visible) gtk_widget_grab_focus(view_widget);
  return {};
}

// Lives on run's stack for the whole loop. created starts as an error, so run can report an
// activate signal that never came.
struct Activation {
  WindowState* state = nullptr;
  bool automation = false;
  std::vector<std::string> scripts;
  EventCallback on_event;
  std::expected<void, std::string> created = std::unexpected(std::string("the application was not activated"));
};

void on_activate(GApplication*, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  activation->created = create_window(*activation->state, activation->automation, activation->scripts);
  // The ready event follows only a successful creation.
  if (activation->created && activation->on_event) activation->on_event(RunEvent::ready);
}

}  // namespace

Builder Builder::with_defaults() { return Builder(); }

Builder& Builder::extension(std::unique_ptr<Extension> extension) {
  m_extensions.push_back(std::move(extension));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  m_handler = std::move(handler);
  return *this;
}

Builder& Builder::arguments(std::vector<std::string> arguments) {
  m_arguments = std::move(arguments);
  return *this;
}

std::expected<void, std::string> Builder::run(ApplicationContext context, EventCallback on_event) && {
  bool automation = false;
  for (const auto& argument : m_arguments) automation = automation || argument == k_automation_flag;

  // The window goes by the application's identifier, as its desktop entry does: the X class, the
  // program name and the application id are what docks pair a window with its entry by.
  const std::string identifier = context.config.identifier;
  // A bad identifier fails before GTK is started.
  if (!g_application_id_is_valid(identifier.c_str())) {
    return std::unexpected(fmt::format("the identifier {} is no application id", identifier));
  }
  g_set_prgname(identifier.c_str());

  // GTK is given no arguments, so it never sees `--automation`.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open a display for the window"));
  // After GTK's start, which sets the class from the program name with a capital first letter.
  gdk_set_program_class(identifier.c_str());
  mark_main_thread();

  // The state lives until the process ends.
  auto* state = new WindowState{std::move(context), nullptr, nullptr, nullptr, nullptr, nullptr, "", ""};
  // Only the first config marked create is used, and both labels take its label.
  const auto main = std::find_if(state->context.config.windows.begin(), state->context.config.windows.end(),
                                 [](const WindowConfig& window) { return window.create; });
  if (main == state->context.config.windows.end()) {
    return std::unexpected(std::string("the configuration has no window to create"));
  }
  state->config = &*main;
  state->window_label = main->label;
  state->webview_label = main->label;

  // Scripts are collected before the extensions are moved into the bridge, since that move empties
  // m_extensions.
  Activation activation{state, automation, {}, on_event};
  for (const auto& extension : m_extensions) {
    for (auto& script : extension->init_scripts()) activation.scripts.push_back(std::move(script));
  }
  // run consumes the builder: its handler and extensions now belong to the bridge.
  state->bridge = std::make_unique<CommandBridge>(state->context.grant, std::move(m_handler), std::move(m_extensions));
  g_state = state;

  // Each start is an instance of its own: nothing is handed to a window already open, and no
  // session bus is needed.
  state->application = gtk_application_new(identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(state->application, "activate", G_CALLBACK(on_activate), &activation);
  // SIGINT is delivered through the main loop, so on_interrupt runs on the GTK thread.
  g_unix_signal_add(SIGINT, on_interrupt, state);
  const int status = g_application_run(G_APPLICATION(state->application), 0, nullptr);
  // A creation failure is reported even though the loop itself ran.
  if (!activation.created) return activation.created;
  if (status != 0) return std::unexpected(fmt::format("the application ended with status {}", status));
  if (on_event) on_event(RunEvent::exit);
  // Tasks still running are abandoned with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit skips destructors and atexit handlers, so both streams are flushed first and the exit
  // event is sent before.
  std::_Exit(0);
}

void emit_event(std::string_view name, std::string_view payload_json) {
  // Name and payload are copied into the task because the caller's views need not outlive the hop
  // to the main thread.
  run_on_main([name = std::string(name), payload = std::string(payload_json)] {
    if (g_state != nullptr) deliver_event(g_state, name, payload);
  });
}

}  // namespace studvane::framework
