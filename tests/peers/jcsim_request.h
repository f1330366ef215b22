// Requests of the simulated printer's tests written with the job-control
// schema's own classes.
#pragma once
#include "envH.h"
#include "qvjcH.h"

namespace qv::test {

// A StartSession request with the credentials the simulated printer takes.
inline qvjc::_bsi__StartSession* OperatorStartSession(struct soap* s) {
    auto* req = qvjc::soap_new__bsi__StartSession(s);
    req->bsi__RequestTicket = qvjc::soap_new_bsi__RequestTicket_USCOREt(s);
    auto* cred = qvjc::soap_new_bsi__UserNamePassword_USCOREt(s);
    cred->bsi__UserNameToken = "operator";
    cred->bsi__Password = qvjc::soap_new_std__string(s);
    *cred->bsi__Password = "s3cret-word";
    req->bsi__RequestTicket->bsi__Credentials = cred;
    return req;
}

}  // namespace qv::test
