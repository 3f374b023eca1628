#include "service/backend.h"

#include <functional>
#include <utility>

namespace zv {
namespace {

// A backend that does not slice: the whole call is the one slice.
class WholeCall final : public Injection {
public:
    explicit WholeCall(std::function<InjectStatus()> call) : call_(std::move(call)) {}

    bool post_slice() override {
        status_ = call_();
        return false;
    }
    InjectStatus status() const override { return status_; }

private:
    std::function<InjectStatus()> call_;
    InjectStatus status_ = InjectStatus::Ok;
};

}  // namespace

std::unique_ptr<Injection> InputBackend::start_text(const std::string& text) {
    return std::make_unique<WholeCall>([this, &text] { return inject_text(text); });
}

std::unique_ptr<Injection> InputBackend::start_sync_state(const std::vector<Key>& pressed,
                                                          ModMask mods) {
    return std::make_unique<WholeCall>(
        [this, &pressed, mods] { return sync_state(pressed, mods); });
}

}  // namespace zv
