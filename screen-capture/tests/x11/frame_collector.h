// Collects what a capture hands out: frame count, the last frame's bytes, time stamps, stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zv::x11test {

struct Yuv {
    int y;
    int u;
    int v;
};

class FrameCollector {
public:
    // Any thread (the capture's).
    void frame(const std::uint8_t* data, int width, int height, double timestamp) {
        std::lock_guard lock(mutex_);
        last_.assign(data, data + static_cast<std::size_t>(width) * height * 3 / 2);
        width_ = width;
        height_ = height;
        timestamps_.push_back(timestamp);
        changed_.notify_all();
    }
    void stopped(std::string why) {
        std::lock_guard lock(mutex_);
        stops_.push_back(std::move(why));
        changed_.notify_all();
    }

    // Waits until more than `count` frames arrived; false after `limit`.
    bool wait_for_frames(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return timestamps_.size() > count; });
    }
    // Waits until `condition()` holds, looking at once and after every new frame; false when
    // it still does not hold after `limit`.
    template <class Condition>
    bool wait_until(Condition condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::size_t seen = frames();  // before looking, so no frame goes unlooked at
            if (condition()) return true;
            std::unique_lock lock(mutex_);
            if (!changed_.wait_until(lock, deadline, [&] { return timestamps_.size() > seen; })) {
                lock.unlock();
                return condition();
            }
        }
    }
    bool wait_for_stop(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return !stops_.empty(); });
    }
    std::size_t frames() const {
        std::lock_guard lock(mutex_);
        return timestamps_.size();
    }
    std::vector<double> timestamps() const {
        std::lock_guard lock(mutex_);
        return timestamps_;
    }
    std::vector<std::string> stops() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }
    int width() const {
        std::lock_guard lock(mutex_);
        return width_;
    }
    int height() const {
        std::lock_guard lock(mutex_);
        return height_;
    }
    std::vector<std::uint8_t> last_frame() const {
        std::lock_guard lock(mutex_);
        return last_;
    }
    // The last frame's samples at pixel (x, y).
    Yuv at(int x, int y) const {
        std::lock_guard lock(mutex_);
        const std::uint8_t* uv = last_.data() + static_cast<std::size_t>(width_) * height_;
        const std::size_t c = static_cast<std::size_t>(y / 2) * width_ + (x / 2) * 2;
        return {last_[static_cast<std::size_t>(y) * width_ + x], uv[c], uv[c + 1]};
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint8_t> last_;
    int width_ = 0;
    int height_ = 0;
    std::vector<double> timestamps_;
    std::vector<std::string> stops_;
};

// BT.601 video range of an sRGB colour, rounded.
inline Yuv bt601(std::uint32_t rgb) {
    const double r = (rgb >> 16) & 0xFF;
    const double g = (rgb >> 8) & 0xFF;
    const double b = rgb & 0xFF;
    const double y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255;
    const double u = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255;
    const double v = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255;
    return {static_cast<int>(y + 0.5), static_cast<int>(u + 0.5), static_cast<int>(v + 0.5)};
}

}  // namespace zv::x11test
