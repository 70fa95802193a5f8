// Pairing: the service's pairing references become QR codes; when the phone
// scans one, the service hands over the account's signed data, which this
// device checks, countersigns and takes as its identity.
#pragma once
#include "wire/node.h"

// An iq whose first child is "pair-device": the list of references.
void pair_device(const wn_node* iq);
// An iq whose first child is "pair-success": the phone scanned a code.
void pair_success(const wn_node* iq);
// A notification of type "companion_reg_refresh": a new pairing secret.
void companion_refresh(const wn_node* notification);
