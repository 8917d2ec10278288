#include "URLSchemeService.h"

#include <tessra/authenticator/Logger.h>

namespace tessra::authenticator {
namespace {

logging::Logger serviceLogger()
{
    return componentLogger(QStringLiteral("URLSchemeService"));
}

} // namespace

URLSchemeService::URLSchemeService(const foundation::BundleInfo& bundle, system::URLSchemeHandlers& handlers)
    : bundle_(bundle)
    , handlers_(handlers)
{
}

std::optional<QStringList> URLSchemeService::bundleURLSchemes() const
{
    const std::optional<foundation::Value> types = bundle_.object(QStringLiteral("CFBundleURLTypes"));
    bool arrayOfDictionaries = types && types->isArray();
    if (arrayOfDictionaries) {
        for (const foundation::Value& type : *types->asArray()) {
            arrayOfDictionaries = arrayOfDictionaries && type.isDictionary();
        }
    }
    if (!arrayOfDictionaries) {
        TESSRA_LOG_ERROR(serviceLogger(), "bundleURLSchemes",
            QStringLiteral("[URLSchemeService] CFBundleURLTypes is not exist."));
        return std::nullopt;
    }
    QStringList schemes;
    for (const foundation::Value& type : *types->asArray()) {
        const foundation::Value* list = type.asDictionary()->find(QStringLiteral("CFBundleURLSchemes"));
        const foundation::Value* first
            = list && list->isArray() && !list->asArray()->isEmpty() ? &list->asArray()->at(0) : nullptr;
        if (!first || !first->isString()) {
            TESSRA_LOG_INFO(serviceLogger(), "bundleURLSchemes",
                QStringLiteral("[URLSchemeService] CFBundleURLSchemes is not exist."));
            continue;
        }
        schemes << *first->asString();
    }
    return schemes;
}

void URLSchemeService::registerURLScheme(const QString& scheme)
{
    const QString desktopId = bundle_.identifier().value_or(QString()) + QStringLiteral(".desktop");
    const std::optional<QString> current = handlers_.defaultHandler(scheme);
    if (current && current->compare(desktopId, Qt::CaseInsensitive) == 0) {
        TESSRA_LOG_INFO(serviceLogger(), "register(withURLScheme:)",
            QStringLiteral("[URLSchemeService] Registered default app for \"%1\" URL scheme.").arg(scheme));
        return;
    }
    if (handlers_.setDefaultHandler(scheme, desktopId)) {
        TESSRA_LOG_INFO(
            serviceLogger(), "register(withURLScheme:)", QStringLiteral("[URLSchemeService] registURLScheme: Done"));
    } else {
        TESSRA_LOG_INFO(
            serviceLogger(), "register(withURLScheme:)", QStringLiteral("[URLSchemeService] registURLScheme: Error"));
    }
}

} // namespace tessra::authenticator
