#pragma once

#include <QString>

namespace tessra::classic_browser {

// One row of the choose-item window's folder tree.
class Node {
public:
    enum class Type { file = 0, folder = 1 };

    Node(QString ID, QString title, Type type, bool isLoading);
    // The row shown under a folder while its children load.
    static Node loadingPlaceholder();

    const QString& ID() const { return m_ID; }
    const QString& title() const { return m_title; }
    Type type() const { return m_type; }
    bool isLoading() const { return m_isLoading; }

private:
    QString m_ID;
    QString m_title;
    Type m_type;
    bool m_isLoading;
};

} // namespace tessra::classic_browser
