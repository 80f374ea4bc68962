// Shared pieces of the GUI tests: a receiver that records window messages,
// and a program folder made in a temporary directory.
#pragma once

#include "program_folder.h"
#include "window_message.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>
#include <vector>

namespace gui_test {

struct Received {
    int message;
    std::intptr_t wparam;
    std::intptr_t lparam;
};

// A window that records every window message it is sent or posted.
class MessageRecorder : public QWidget {
public:
    using QWidget::QWidget;
    std::vector<Received> received;
    int count(int message) const { return static_cast<int>(of(message).size()); }
    std::vector<Received> of(int message) const {
        std::vector<Received> found;
        for (const auto& r : received)
            if (r.message == message) found.push_back(r);
        return found;
    }

protected:
    bool event(QEvent* event) override {
        if (const int message = skin::WindowMessage::message_of(event)) {
            const auto* m = static_cast<skin::WindowMessage*>(event);
            received.push_back({message, m->wparam(), m->lparam()});
            return true;
        }
        return QWidget::event(event);
    }
};

// Writes bytes to a file under the folder, making its folders.
inline void write_file(const QString& folder, const QString& relative, const QByteArray& bytes) {
    const QString path = folder + "/" + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

inline QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace gui_test
