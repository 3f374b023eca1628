// A private Xvfb with a scene on it, and the X11 capture source's connection and stream
// configuration for its first monitor: what the source's own tests and the desk tests start from.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frame_geometry.h"
#include "scene.h"
#include "x11_capture_source.h"
#include "xvfb.h"

namespace zv::x11 {

class X11SourceFixture : public ::testing::Test {
protected:
    void start_server(const x11test::XvfbOptions& options = {},
                      const std::vector<std::string>& extra_arguments = {}) {
        std::string error;
        server = x11test::Xvfb::start(options, extra_arguments, &error);
        ASSERT_TRUE(server) << error;
        scene = x11test::Scene::open(server->display());
        ASSERT_TRUE(scene);
    }

    std::unique_ptr<X11CaptureSource> connect() {
        X11Error error;
        auto source = X11CaptureSource::connect(server->display().c_str(), &error);
        EXPECT_TRUE(source) << error.message;
        return source;
    }

    // The first monitor, framed within `maxWidth` x `maxHeight` (0: no bound).
    X11StreamConfig config_for(X11CaptureSource& source, int maxWidth = 0, int maxHeight = 0,
                               int fps = 30) {
        auto monitors = source.monitors();
        EXPECT_TRUE(monitors && !monitors->empty());
        X11StreamConfig config;
        config.monitor = monitors->front();
        const FrameSize size =
            capture_frame_size(config.monitor.width, config.monitor.height, maxWidth, maxHeight);
        config.width = static_cast<int>(size.width);
        config.height = static_cast<int>(size.height);
        config.maxWidth = maxWidth;
        config.maxHeight = maxHeight;
        config.fps = fps;
        config.shows_cursor = false;
        return config;
    }

    std::unique_ptr<x11test::Xvfb> server;
    std::unique_ptr<x11test::Scene> scene;
};

}  // namespace zv::x11
