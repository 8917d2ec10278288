#include "tessra/file_provider_action/ActionProgram.h"

#include "tessra/file_provider_action/ActionViewController.h"

#include <cstdio>

namespace tessra::file_provider_action {

using fileprovider::ActionExtensionContext;
namespace action_program = fileprovider::action_program;

foundation::Result<std::unique_ptr<ActionProgram>> ActionProgram::start(const QStringList& arguments)
{
    auto invocation = action_program::parse(arguments);
    if (!invocation.ok())
        return invocation.error();
    auto context = std::make_shared<ActionExtensionContext>(invocation->domainIdentifier);
    auto presentation = std::make_unique<fileprovider::ActionExtensionPresentation>(
        std::make_unique<ActionViewController>(), context);
    std::unique_ptr<ActionProgram> program(new ActionProgram(std::move(presentation)));
    auto* running = program.get();
    connect(&running->presentation(), &fileprovider::ActionExtensionPresentation::ended, running,
        [running, context](ActionExtensionContext::State state) {
            if (state == ActionExtensionContext::State::Completed) {
                Q_EMIT running->finished(action_program::Completed);
                return;
            }
            if (const auto error = context->cancellationError()) {
                std::printf("%s %lld\n", qPrintable(error->domain()), static_cast<long long>(error->code()));
                std::fflush(stdout);
            }
            Q_EMIT running->finished(action_program::Cancelled);
        });
    running->presentation().presentError(invocation->error);
    return program;
}

ActionProgram::ActionProgram(std::unique_ptr<fileprovider::ActionExtensionPresentation> presentation)
    : presentation_(std::move(presentation))
{
}

} // namespace tessra::file_provider_action
