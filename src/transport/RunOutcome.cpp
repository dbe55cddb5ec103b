/*
 * Turns a finished run into the text shown to the user, and formats host addresses and reply
 * excerpts for that text. Message joins the failure text, the server's reply and a hint chosen by
 * outcome kind, with CRLF line breaks between them.
 */
#include "transport/RunOutcome.h"

namespace brevilo {
namespace {

const char* Advice(TOutcomeKind kind) {
  switch (kind) {
    case TOutcomeKind::Done: return "";
    case TOutcomeKind::LoginRefused: return "ユーザー名とパスワードを確かめてください。";
    case TOutcomeKind::MechanismNotOffered:
      return "パスワードはそのままです。アカウントの設定で認証方式を変えてください。";
    case TOutcomeKind::ProtocolError: return "サーバーの応答を確かめて、もう一度試してください。";
    case TOutcomeKind::NetworkError: return "サーバー名、ポート番号とネットワークの接続を確かめてください。";
    case TOutcomeKind::Timeout: return "しばらくしてからもう一度試してください。";
    case TOutcomeKind::TlsRefused:
      return "安全な接続を確かめられないため、パスワードは送っていません。サーバーの証明書とアカウントの SSL/STARTTLS "
             "の設定を確かめてください。";
    case TOutcomeKind::Cancelled: return "";
    case TOutcomeKind::StoreFailed: return "保存先フォルダの空き容量と書込み権限を確かめてください。";
    case TOutcomeKind::InputRefused: return "入力を直してください。";
  }
  // Reached only for a value outside the listed kinds, which the switch does not handle.
  return "";
}

}  // namespace

std::string TRunOutcome::Message() const {
  if (Ok()) return "完了しました。";
  std::string out = text.empty() ? (kind == TOutcomeKind::Cancelled ? "中止しました。" : "失敗しました。") : text;
  if (!reply.empty()) out += "\r\nサーバーの応答: " + reply;
  const std::string advice = Advice(kind);
  if (!advice.empty()) out += "\r\n" + advice;
  return out;
}

std::string HostAndPort(const std::string& host, unsigned port) {
  // Any colon is taken to mean an IPv6 literal: host "::1" with port 993 gives "[::1]:993".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string FirstReplyLine(const std::string& reply) {
  // With no line break, find_first_of returns npos and the whole reply is kept.
  std::string line = reply.substr(0, reply.find_first_of("\r\n"));
  if (line.size() > 200) line = line.substr(0, 200) + "...";
  return line;
}

}  // namespace brevilo
