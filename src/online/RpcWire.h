#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <optional>

namespace quorvex {

// Our encoding of the vendor's remote-function calls: one POST to the module path per call, the body
// a JSON object compressed with qCompress at level 9, both ways. Byte strings travel as Latin-1 JSON
// strings, so TIS-620 text and component text pass through unchanged.
//
//   request: {"function": "GetCDS", "params": {"sql": "..."}}
//   answer:  {"kind": "string", "value": "..."} | {"kind": "exception", "message": "..."}
//            | {"kind": "null"} | {"kind": "integer", "value": 42}

inline constexpr const char *kRpcContentType = "application/x-quorvex-rpc";

struct RpcRequest {
    QByteArray function;
    QList<QPair<QByteArray, QByteArray>> params; // in call order

    QByteArray param(const QByteArray &name) const;
    bool hasParam(const QByteArray &name) const;
};

struct RpcAnswer {
    enum class Kind { String, Exception, Null, Integer };
    Kind kind = Kind::Null;
    QByteArray text; // String: the payload; Exception: the message
    qint64 integer = 0;

    static RpcAnswer string(const QByteArray &s) { return {Kind::String, s, 0}; }
    static RpcAnswer exception(const QByteArray &m) { return {Kind::Exception, m, 0}; }
    static RpcAnswer null() { return {Kind::Null, {}, 0}; }
    static RpcAnswer number(qint64 n) { return {Kind::Integer, {}, n}; }
};

QByteArray encodeRpcRequest(const RpcRequest &request);
std::optional<RpcRequest> decodeRpcRequest(const QByteArray &body);
QByteArray encodeRpcAnswer(const RpcAnswer &answer);
std::optional<RpcAnswer> decodeRpcAnswer(const QByteArray &body);

} // namespace quorvex
