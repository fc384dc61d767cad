#ifndef CORVANTELIX_PROTOCOL_MESSAGES_H
#define CORVANTELIX_PROTOCOL_MESSAGES_H

// Every peer request and response, with the message frame and the directory entry.
#include "protocol/dirrequest.h"
#include "protocol/dirresponse.h"
#include "protocol/filecrcrequest.h"
#include "protocol/filecrcresponse.h"
#include "protocol/fileinfo.h"
#include "protocol/fileinforequest.h"
#include "protocol/fileinforesponse.h"
#include "protocol/filepartrequest.h"
#include "protocol/filepartresponse.h"
#include "protocol/loginrequest.h"
#include "protocol/loginresponse.h"
#include "protocol/message.h"
#include "protocol/multiplefilepartrequest.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "protocol/versionrequest.h"
#include "protocol/versionresponse.h"

#endif
