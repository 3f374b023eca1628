#include "scene.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xtest.h>
#include <zv/xcb_reply.h>

#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace zv::x11test {

std::unique_ptr<Scene> Scene::open(const std::string& display) {
    std::unique_ptr<Scene> scene(new Scene);
    int screen_number = 0;
    scene->connection_ = xcb_connect(display.c_str(), &screen_number);
    if (xcb_connection_has_error(scene->connection_) != 0) return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(scene->connection_));
    scene->root_ = it.data->root;
    scene->colormap_ = it.data->default_colormap;
    scene->display_ = display;
    return scene;
}

Scene::~Scene() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

void Scene::sync() {
    (void)own_reply(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void Scene::set_root_colour(std::uint32_t rgb) {
    xcb_change_window_attributes(connection_, root_, XCB_CW_BACK_PIXEL, &rgb);
    xcb_clear_area(connection_, 0, root_, 0, 0, 0, 0);
    sync();
}

xcb_window_t Scene::add_window(int x, int y, int width, int height, std::uint32_t rgb) {
    const xcb_window_t window = xcb_generate_id(connection_);
    // Override-redirect: placed exactly where asked even under a window manager.
    const std::uint32_t values[] = {rgb, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window);
    sync();
    return window;
}

void Scene::set_window_colour(xcb_window_t window, std::uint32_t rgb) {
    xcb_change_window_attributes(connection_, window, XCB_CW_BACK_PIXEL, &rgb);
    xcb_clear_area(connection_, 0, window, 0, 0, 0, 0);
    sync();
}

void Scene::move_window(xcb_window_t window, int x, int y) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    sync();
}

void Scene::raise_window(xcb_window_t window) {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    sync();
}

void Scene::lower_window(xcb_window_t window) {
    const std::uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    sync();
}

void Scene::move_pointer(int x, int y) {
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
    sync();
}

void Scene::warp_pointer(int x, int y) {
    xcb_warp_pointer(connection_, XCB_NONE, root_, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                     static_cast<std::int16_t>(y));
    sync();
}

void Scene::set_square_cursor(int size, std::uint32_t rgb) {
    // A bitmap cursor: every pixel of the source and the mask set, in the foreground colour.
    const xcb_pixmap_t source = xcb_generate_id(connection_);
    const xcb_pixmap_t mask = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, 1, source, root_, static_cast<std::uint16_t>(size),
                      static_cast<std::uint16_t>(size));
    xcb_create_pixmap(connection_, 1, mask, root_, static_cast<std::uint16_t>(size),
                      static_cast<std::uint16_t>(size));
    const xcb_gcontext_t gc = xcb_generate_id(connection_);
    const std::uint32_t one = 1;
    xcb_create_gc(connection_, gc, source, XCB_GC_FOREGROUND, &one);
    const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(size),
                              static_cast<std::uint16_t>(size)};
    xcb_poly_fill_rectangle(connection_, source, gc, 1, &all);
    xcb_poly_fill_rectangle(connection_, mask, gc, 1, &all);
    const xcb_cursor_t cursor = xcb_generate_id(connection_);
    const auto channel = [](std::uint32_t v) {
        return static_cast<std::uint16_t>((v & 0xFF) * 257);
    };
    xcb_create_cursor(connection_, cursor, source, mask, channel(rgb >> 16), channel(rgb >> 8),
                      channel(rgb), 0, 0, 0, static_cast<std::uint16_t>(size / 2),
                      static_cast<std::uint16_t>(size / 2));
    xcb_change_window_attributes(connection_, root_, XCB_CW_CURSOR, &cursor);
    xcb_free_cursor(connection_, cursor);
    xcb_free_gc(connection_, gc);
    xcb_free_pixmap(connection_, source);
    xcb_free_pixmap(connection_, mask);
    sync();
}

namespace {

bool run_program(std::vector<std::string> args, const std::string& display) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool Scene::add_monitor(const std::string& name, int x, int y, int width, int height) {
    const std::string geometry = std::to_string(width) + "/0x" + std::to_string(height) + "/0+" +
                                 std::to_string(x) + "+" + std::to_string(y);
    const bool ok = run_program({"xrandr", "--setmonitor", name, geometry, "none"}, display_);
    sync();
    return ok;
}

bool Scene::set_mode(int width, int height) {
    const std::string name = std::to_string(width) + "x" + std::to_string(height) + "_zv";
    // A made-up timing: Xvfb shows any mode no larger than its screen.
    const std::vector<std::string> timing = {"60",
                                             std::to_string(width),
                                             std::to_string(width + 8),
                                             std::to_string(width + 16),
                                             std::to_string(width + 24),
                                             std::to_string(height),
                                             std::to_string(height + 2),
                                             std::to_string(height + 4),
                                             std::to_string(height + 6)};
    std::vector<std::string> add = {"xrandr", "--newmode", name};
    add.insert(add.end(), timing.begin(), timing.end());
    (void)run_program(add, display_);  // already known from an earlier switch: fine
    (void)run_program({"xrandr", "--addmode", "screen", name}, display_);
    const bool ok = run_program({"xrandr", "--output", "screen", "--mode", name}, display_);
    sync();
    return ok;
}

bool Scene::delete_monitor(const std::string& name) {
    const bool ok = run_program({"xrandr", "--delmonitor", name}, display_);
    sync();
    return ok;
}

std::unique_ptr<ForeignWindow> ForeignWindow::open(const std::string& display, int x, int y,
                                                   int width, int height, std::uint32_t rgb,
                                                   int period_ms) {
    ForeignWindowOptions options;
    options.period_ms = period_ms;
    return open(display, x, y, width, height, rgb, options);
}

std::unique_ptr<ForeignWindow> ForeignWindow::open(const std::string& display, int x, int y,
                                                   int width, int height, std::uint32_t rgb,
                                                   const ForeignWindowOptions& options) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const std::string program = scene_window_program();
    char colour[16];
    std::snprintf(colour, sizeof colour, "%06x", rgb & 0xFFFFFF);
    std::vector<std::string> args = {program,
                                     display,
                                     std::to_string(x),
                                     std::to_string(y),
                                     std::to_string(width),
                                     std::to_string(height),
                                     colour};
    args.push_back(std::to_string(options.period_ms));
    args.push_back(std::string(options.managed ? "m" : "") + (options.map_later ? "l" : "") +
                   (options.answers_clicks ? "b" : "") + (options.before_manager ? "e" : ""));
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    std::unique_ptr<ForeignWindow> window(new ForeignWindow);
    window->control_ = to_child[1];
    if (rc != 0) {
        close(from_child[0]);
        return nullptr;
    }
    window->pid_ = pid;
    char ready = 0;
    const bool early = options.managed && options.before_manager && !options.map_later;
    const char expected = options.map_later ? 'c' : early ? 'p' : 'r';
    const bool ok = read(from_child[0], &ready, 1) == 1 && ready == expected;
    if (ok && (options.map_later || early)) {
        window->replies_ = from_child[0];
        return window;
    }
    close(from_child[0]);
    if (!ok) return nullptr;
    return window;
}

bool ForeignWindow::map() {
    if (replies_ < 0) return false;
    char ready = 0;
    const bool ok = write(control_, "m", 1) == 1 && read(replies_, &ready, 1) == 1 && ready == 'r';
    close(replies_);
    replies_ = -1;
    return ok;
}

bool ForeignWindow::wait_managed() {
    if (replies_ < 0) return false;
    char ready = 0;
    const bool ok = read(replies_, &ready, 1) == 1 && ready == 'r';
    close(replies_);
    replies_ = -1;
    return ok;
}

ForeignWindow::~ForeignWindow() {
    if (replies_ >= 0) close(replies_);
    if (control_ >= 0) close(control_);
    if (pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string scene_window_program() {
    return ZV_SCENE_WINDOW_PROGRAM;
}

}  // namespace zv::x11test
