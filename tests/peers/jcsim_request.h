// Requests to the simulated printer written with the job-control schema's
// own classes.
#pragma once
#include "envH.h"
#include "qvjcH.h"

namespace qv::test {

// A StartSession request with the user's name and password.
inline qvjc::_bsi__StartSession* StartSessionRequest(struct soap* s, const char* user, const char* password) {
    auto* req = qvjc::soap_new__bsi__StartSession(s);
    req->bsi__RequestTicket = qvjc::soap_new_bsi__RequestTicket_USCOREt(s);
    auto* cred = qvjc::soap_new_bsi__UserNamePassword_USCOREt(s);
    cred->bsi__UserNameToken = user;
    cred->bsi__Password = qvjc::soap_new_std__string(s);
    *cred->bsi__Password = password;
    req->bsi__RequestTicket->bsi__Credentials = cred;
    return req;
}

// The same with the credentials the simulated printer takes.
inline qvjc::_bsi__StartSession* OperatorStartSession(struct soap* s) {
    return StartSessionRequest(s, "operator", "s3cret-word");
}

}  // namespace qv::test
