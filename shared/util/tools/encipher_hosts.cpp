// Build tool: enciphers the per-host configuration template into "hosts.dat"
// with the local cipher, so the shipped file and its readers share one key.
//   tessra-encipher-hosts <template.json> <hosts.dat>
#include <tessra/classic_util/LocalCipher.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

#include <cstdio>

namespace {

int fail(const QString& message)
{
    std::fprintf(stderr, "tessra-encipher-hosts: %s\n", message.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3)
        return fail(QStringLiteral("usage: tessra-encipher-hosts <template.json> <hosts.dat>"));
    const QString templatePath = QString::fromLocal8Bit(argv[1]);
    const QString outputPath = QString::fromLocal8Bit(argv[2]);

    QFile input(templatePath);
    if (!input.open(QIODevice::ReadOnly))
        return fail(templatePath + QStringLiteral(": ") + input.errorString());
    const QByteArray plaintext = input.readAll();

    // The readers take the deciphered text as one JSON object; refuse anything else here.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(plaintext, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(templatePath + QStringLiteral(": offset ") + QString::number(parseError.offset)
            + QStringLiteral(": ") + parseError.errorString());
    if (!document.isObject())
        return fail(templatePath + QStringLiteral(": the top level is not a JSON object"));

    const auto ciphertext = tessra::classic_util::dataWithAES256Encrypt(QByteArrayView(plaintext));
    if (!ciphertext)
        return fail(QStringLiteral("the cipher failed"));

    QSaveFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly) || output.write(*ciphertext) != ciphertext->size() || !output.commit())
        return fail(outputPath + QStringLiteral(": ") + output.errorString());
    return 0;
}
