#include "service/backend.h"

#include <utility>

namespace zv {
namespace {

class OneSlice final : public Injection {
public:
    explicit OneSlice(std::function<InjectStatus()> call) : call_(std::move(call)) {}

    bool post_slice() override {
        if (call_) status_ = std::exchange(call_, nullptr)();
        return false;
    }
    InjectStatus status() const override { return status_; }

private:
    std::function<InjectStatus()> call_;
    InjectStatus status_ = InjectStatus::Ok;
};

}  // namespace

InjectStatus run_to_end(Injection& injection) {
    while (injection.post_slice()) {
    }
    return injection.status();
}

std::unique_ptr<Injection> one_slice(std::function<InjectStatus()> call) {
    return std::make_unique<OneSlice>(std::move(call));
}

}  // namespace zv
