#include "process/usage.h"

namespace zv {

std::string_view usage_text() {
    static constexpr std::string_view TEXT =
        "zv-remote-input 0.1.0\n"
        "\n"
        "USAGE:\n"
        "  zv-remote-input                长驻运行：stdin 读帧，stdout 写帧\n"
        "  zv-remote-input --info         输出平台/权限/显示器诊断后退出\n"
        "  zv-remote-input --selftest     权限 + 显示器 + 鼠标移动 1px 自测\n"
        "  zv-remote-input --selftest-lock 锁定输入并等待 Ctrl+Shift+Q 解锁（15s）\n"
        "\n";
    return TEXT;
}

}  // namespace zv
