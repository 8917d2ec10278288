#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/fileprovider/ActionExtension.h>
#include <tessra/fileprovider/Errors.h>
#include <tessra/fileprovider/Identifiers.h>

#include <memory>
#include <vector>

namespace tessra::fileprovider {

// The principal controller of an action extension: the system gives it the
// request's context, asks for its view, then calls one of the preparations.
class ActionExtensionViewController : public appkit::ViewController {
    Q_OBJECT

public:
    explicit ActionExtensionViewController(QObject* parent = nullptr);

    // Null until the system has handed the controller a request.
    ActionExtensionContext* extensionContext() const { return context_.get(); }
    void setExtensionContext(std::shared_ptr<ActionExtensionContext> context) { context_ = std::move(context); }

    // The defaults do nothing.
    virtual void prepareForError(const foundation::Error& error);
    virtual void prepareForAction(const QString& actionIdentifier, const std::vector<ItemIdentifier>& identifiers);

private:
    std::shared_ptr<ActionExtensionContext> context_;
};

} // namespace tessra::fileprovider
