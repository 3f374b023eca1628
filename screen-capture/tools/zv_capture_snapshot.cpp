// zv-capture-snapshot: captures one display through libZVScreenCapture's C interface and writes
// what it received, as a PNG (the first frame) or as a .y4m stream of --count frames.
//
// usage: zv-capture-snapshot [--display ID] [--max WxH] [--fps N] [--count N]
//                            [--exclude-pid PID] [--timeout SECONDS] [--probe X,Y]... OUTPUT
// The platform comes from ZV_PLATFORM as for every host (x11: the X server at DISPLAY;
// wlroots: the compositor at WAYLAND_DISPLAY).
#include <libyuv/convert_argb.h>
#include <spng.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "zv_screen_capture.h"

namespace {

struct Options {
    std::uint32_t display = 0;
    int maxWidth = 0;
    int maxHeight = 0;
    int fps = 30;
    long count = 1;
    int excludePID = static_cast<int>(getpid());
    double timeout = 10.0;
    std::vector<std::pair<int, int>> probes;
    std::string output;
};

void usage() {
    std::fprintf(stderr,
                 "usage: zv-capture-snapshot [--display ID] [--max WxH] [--fps N] [--count N]\n"
                 "                           [--exclude-pid PID] [--timeout SECONDS]\n"
                 "                           [--probe X,Y]... OUTPUT.png|OUTPUT.y4m\n");
}

bool ends_with(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--display" && has_value) {
            o.display = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--max" && has_value) {
            if (std::sscanf(argv[++i], "%dx%d", &o.maxWidth, &o.maxHeight) != 2) return false;
        } else if (arg == "--fps" && has_value) {
            o.fps = std::atoi(argv[++i]);
        } else if (arg == "--count" && has_value) {
            o.count = std::atol(argv[++i]);
            if (o.count < 1) return false;
        } else if (arg == "--exclude-pid" && has_value) {
            o.excludePID = std::atoi(argv[++i]);
        } else if (arg == "--timeout" && has_value) {
            o.timeout = std::atof(argv[++i]);
        } else if (arg == "--probe" && has_value) {
            int x = 0;
            int y = 0;
            if (std::sscanf(argv[++i], "%d,%d", &x, &y) != 2) return false;
            o.probes.emplace_back(x, y);
        } else if (!arg.empty() && arg[0] != '-' && o.output.empty()) {
            o.output = arg;
        } else {
            return false;
        }
    }
    if (o.output.empty()) return false;
    if (!ends_with(o.output, ".png") && !ends_with(o.output, ".y4m")) return false;
    return !(ends_with(o.output, ".png") && o.count != 1);
}

// Frames as they arrive; the callback copies, the main thread writes.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::uint8_t>> frames;
    int width = 0;
    int height = 0;
    long wanted = 1;
    bool stopped = false;
};

void on_frame(void* ctx, const std::uint8_t* data, std::int32_t length, std::int32_t width,
              std::int32_t height, double) {
    auto* r = static_cast<Received*>(ctx);
    std::lock_guard lock(r->mutex);
    if (static_cast<long>(r->frames.size()) >= r->wanted) return;
    if (!r->frames.empty() && (width != r->width || height != r->height)) return;
    r->width = width;
    r->height = height;
    r->frames.emplace_back(data, data + length);
    r->changed.notify_all();
}

void on_stop(void* ctx) {
    auto* r = static_cast<Received*>(ctx);
    std::lock_guard lock(r->mutex);
    r->stopped = true;
    r->changed.notify_all();
}

std::vector<std::uint8_t> to_rgb(const std::vector<std::uint8_t>& nv12, int w, int h) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    // libyuv's RAW is R, G, B in memory; BT.601 video range, as the frames are.
    libyuv::NV12ToRAW(nv12.data(), w, nv12.data() + static_cast<std::size_t>(w) * h, w, rgb.data(),
                      w * 3, w, h);
    return rgb;
}

bool write_png(const std::string& path, const std::vector<std::uint8_t>& rgb, int w, int h) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_png_file(ctx, file);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(w);
    ihdr.height = static_cast<std::uint32_t>(h);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    const int rc =
        spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    spng_ctx_free(ctx);
    const bool closed = std::fclose(file) == 0;
    return rc == 0 && closed;
}

// YUV4MPEG2, 4:2:0 planar: the interleaved chroma is split into its Cb and Cr planes.
bool write_y4m(const std::string& path, const std::vector<std::vector<std::uint8_t>>& frames, int w,
               int h, int fps) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::fprintf(file, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420mpeg2 XYSCSS=420MPEG2\n", w, h,
                 fps < 1 ? 1 : fps);
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    std::vector<std::uint8_t> cb(luma / 4);
    std::vector<std::uint8_t> cr(luma / 4);
    bool ok = true;
    for (const auto& frame : frames) {
        for (std::size_t i = 0; i < luma / 4; ++i) {
            cb[i] = frame[luma + 2 * i];
            cr[i] = frame[luma + 2 * i + 1];
        }
        ok = ok && std::fputs("FRAME\n", file) >= 0 &&
             std::fwrite(frame.data(), 1, luma, file) == luma &&
             std::fwrite(cb.data(), 1, cb.size(), file) == cb.size() &&
             std::fwrite(cr.data(), 1, cr.size(), file) == cr.size();
    }
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    Received received;
    received.wanted = o.count;
    zv_set_stop_callback(on_stop, &received);
    const std::int32_t rc = zv_start_capture(o.display, o.excludePID, o.maxWidth, o.maxHeight,
                                             o.fps, on_frame, &received);
    if (rc != 0) {
        std::fprintf(stderr, "zv-capture-snapshot: zv_start_capture returned %d\n", rc);
        return 1;
    }
    {
        std::unique_lock lock(received.mutex);
        received.changed.wait_for(lock, std::chrono::duration<double>(o.timeout), [&] {
            return received.stopped || static_cast<long>(received.frames.size()) >= o.count;
        });
    }
    zv_stop_capture();

    std::lock_guard lock(received.mutex);
    // A stream that stopped on its own ended the capture early: what arrived is written, and
    // the library's reason is the outcome.
    const bool failed_stop = received.stopped && zv_last_stop_error_code() != 0;
    const char* why = zv_last_stop_error_message();
    if (received.frames.empty()) {
        std::fprintf(stderr, "zv-capture-snapshot: no frame arrived%s%s\n", why ? ": " : "",
                     why ? why : "");
        return 1;
    }
    const int w = received.width;
    const int h = received.height;
    bool ok;
    if (ends_with(o.output, ".png")) {
        const auto rgb = to_rgb(received.frames.front(), w, h);
        ok = write_png(o.output, rgb, w, h);
        for (const auto& [x, y] : o.probes) {
            if (x < 0 || y < 0 || x >= w || y >= h) continue;
            const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * w + x) * 3;
            std::printf("probe %d,%d #%02x%02x%02x\n", x, y, p[0], p[1], p[2]);
        }
    } else {
        ok = write_y4m(o.output, received.frames, w, h, o.fps);
    }
    if (!ok) {
        std::fprintf(stderr, "zv-capture-snapshot: cannot write %s\n", o.output.c_str());
        return 1;
    }
    std::printf("wrote %s: %zu frame(s) of %dx%d\n", o.output.c_str(), received.frames.size(), w,
                h);
    if (failed_stop) {
        std::fprintf(stderr, "zv-capture-snapshot: the capture stopped: %s\n", why ? why : "");
        return 1;
    }
    if (static_cast<long>(received.frames.size()) < o.count) {
        // A screen that does not change gives no new frames: what arrived is all there was.
        std::printf("(fewer than %ld: the screen did not change for the rest of %.1f s)\n", o.count,
                    o.timeout);
    }
    return 0;
}
