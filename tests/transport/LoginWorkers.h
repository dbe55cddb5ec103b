// Workers that log in as "user" and do little else, for tests that play a
// server's side of the login.
#pragma once
#include <memory>
#include <string>

#include "transport/Imap4Thread.h"
#include "transport/Pop3Thread.h"
#include "transport/SmtpThread.h"

namespace brevilo::testing {

// protocol: 'P' POP3 USER/PASS over TLS, 'A' plain POP3 with APOP, 'I' IMAP4
// (a TImap4Worker), 'S' SMTP over TLS.
template <typename TImap4Worker>
std::unique_ptr<TMailThread> MakeLoginWorker(char protocol, const std::string& password) {
  if (protocol == 'P' || protocol == 'A') {
    std::unique_ptr<TPop3TopWorker> p;
    if (protocol == 'P')
      p = std::make_unique<TPOP3sTopThread>();
    else
      p = std::make_unique<TPOP3TopThread>();
    p->User = "user";
    p->Password = password;
    p->UseAPOP = protocol == 'A';
    return p;
  }
  if (protocol == 'I') {
    auto m = std::make_unique<TImap4Worker>();
    m->User = "user";
    m->Password = password;
    return m;
  }
  auto s = std::make_unique<TSMTPsThread>();
  s->User = "user";
  s->Password = password;
  s->HeloName = "client.test";
  s->MailFrom = "<a@test.local>";
  s->Recipients = {"<b@test.local>"};
  s->Lines = {"Subject: x", "", "x"};
  return s;
}

}  // namespace brevilo::testing
