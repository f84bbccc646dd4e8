/*
 * Translates remote calls and their answers to and from compressed JSON bodies. Encoders build an
 * object and hand it to pack; decoders start from unpack and check the fields they need. Malformed
 * input gives nullopt instead of an exception, so callers must test the result before using it.
 */
#include "online/RpcWire.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quorvex {

namespace {

// Maps each byte to the character of the same number: byte 0xE1 becomes U+00E1, and jsonToBytes
// turns it back into 0xE1, whatever encoding the text is in.
QString bytesToJson(const QByteArray &b) { return QString::fromLatin1(b); }
// A character above U+00FF cannot come from bytesToJson: the body is not ours.
std::optional<QByteArray> jsonToBytes(const QJsonValue &v) {
    if (!v.isString())
        return std::nullopt;
    const QString s = v.toString();
    // Checked before converting because toLatin1 does not fail on such characters but substitutes
    // them, which would alter the data silently.
    for (QChar c : s)
        if (c.unicode() > 0xFF)
            return std::nullopt;
    return s.toLatin1();
}

std::optional<QJsonObject> unpack(const QByteArray &body) {
    const QByteArray json = qUncompress(body);
    // qUncompress returns an empty array for data it cannot unpack, so this one test covers both
    // damaged and empty bodies.
    if (json.isEmpty())
        return std::nullopt;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QByteArray pack(const QJsonObject &o) { return qCompress(QJsonDocument(o).toJson(QJsonDocument::Compact), 9); }

} // namespace

// Returns the first match. A missing parameter and an empty one both give an empty array; hasParam
// tells them apart.
QByteArray RpcRequest::param(const QByteArray &name) const {
    for (const auto &p : params)
        if (p.first == name)
            return p.second;
    return {};
}

bool RpcRequest::hasParam(const QByteArray &name) const {
    for (const auto &p : params)
        if (p.first == name)
            return true;
    return false;
}

QByteArray encodeRpcRequest(const RpcRequest &request) {
    // QJsonObject holds one value per name, sorted by name. A repeated name therefore keeps its
    // last value, and the decoded list comes out in name order rather than call order.
    QJsonObject params;
    for (const auto &p : request.params)
        params.insert(bytesToJson(p.first), bytesToJson(p.second));
    QJsonObject o;
    o.insert("function", bytesToJson(request.function));
    o.insert("params", params);
    return pack(o);
}

std::optional<RpcRequest> decodeRpcRequest(const QByteArray &body) {
    const auto o = unpack(body);
    if (!o)
        return std::nullopt;
    RpcRequest r;
    const auto fn = jsonToBytes(o->value("function"));
    if (!fn || !o->value("params").isObject())
        return std::nullopt;
    r.function = *fn;
    const QJsonObject params = o->value("params").toObject();
    for (auto it = params.begin(); it != params.end(); ++it) {
        const auto v = jsonToBytes(it.value());
        // One value that is not a byte string rejects the whole request, so no partly filled
        // request is returned.
        if (!v)
            return std::nullopt;
        r.params.append({it.key().toLatin1(), *v});
    }
    return r;
}

QByteArray encodeRpcAnswer(const RpcAnswer &answer) {
    QJsonObject o;
    switch (answer.kind) {
    case RpcAnswer::Kind::String:
        o.insert("kind", "string");
        o.insert("value", bytesToJson(answer.text));
        break;
    case RpcAnswer::Kind::Exception:
        o.insert("kind", "exception");
        o.insert("message", bytesToJson(answer.text));
        break;
    case RpcAnswer::Kind::Null:
        o.insert("kind", "null");
        break;
    case RpcAnswer::Kind::Integer:
        o.insert("kind", "integer");
        o.insert("value", QString::number(answer.integer)); // as text: JSON numbers lose 64-bit values
        break;
    }
    return pack(o);
}

std::optional<RpcAnswer> decodeRpcAnswer(const QByteArray &body) {
    const auto o = unpack(body);
    if (!o)
        return std::nullopt;
    const QString kind = o->value("kind").toString();
    if (kind == "string") {
        const auto v = jsonToBytes(o->value("value"));
        if (!v)
            return std::nullopt;
        return RpcAnswer::string(*v);
    }
    if (kind == "exception") {
        const auto v = jsonToBytes(o->value("message"));
        // An exception without a readable message still counts as an exception, with empty text,
        // so the caller learns that the remote function failed.
        return RpcAnswer::exception(v.value_or(QByteArray()));
    }
    if (kind == "null")
        return RpcAnswer::null();
    if (kind == "integer") {
        bool ok = false;
        // The number must arrive as a JSON string: "42" gives 42, while a bare 42 makes toString()
        // empty, the conversion fails and the answer is rejected.
        const qint64 n = o->value("value").toString().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return RpcAnswer::number(n);
    }
    // Reached for an unknown kind and also for a missing or non-text one, which reads as an empty
    // string above.
    return std::nullopt;
}

} // namespace quorvex
