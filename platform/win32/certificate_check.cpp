#include "platform/win32/certificate_check.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "base/unicode.h"
#include "platform/win32/certificate_strength.h"
#include "platform/win32/security_library.h"
#include "platform/win32/win32_text.h"

namespace korvane::win32 {
namespace {

using Step = ConnectFailure::Step;

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID and SECURITY_FLAG_IGNORE_REVOCATION of the SSL chain
// policy (declared with WinINet).
constexpr DWORD kIgnoreNameMismatch = 0x00001000;
constexpr DWORD kIgnoreUnknownRevocation = 0x00000080;

// The chain check's verdicts in plain words; the system's own text where it has one.
std::string CertificateError(DWORD error) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "unknown issuer: the chain does not end in a trusted root";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "the certificate has expired or is not yet valid";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return "name mismatch: the certificate is for another name";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "the certificate is not for a server";
    case static_cast<DWORD>(CRYPT_E_REVOKED):
      return "the certificate has been revoked";
    default: {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(error));
      const std::string text = ErrorText(error);
      return text.rfind("error ", 0) == 0 ? std::string("error ") + code : text + " (" + code + ")";
    }
  }
}

// The address bytes of a literal IPv4 or IPv6 host, or empty for a name.
std::string AddressBytes(const std::wstring& host) {
  in_addr v4{};
  if (InetPtonW(AF_INET, host.c_str(), &v4) == 1) {
    return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  }
  in6_addr v6{};
  if (InetPtonW(AF_INET6, host.c_str(), &v6) == 1) {
    return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
  }
  return {};
}

// True when one of the certificate's subject alternative names meets the test.
bool AnyAltName(PCCERT_CONTEXT certificate,
                const std::function<bool(const CERT_ALT_NAME_ENTRY&)>& test) {
  const PCERT_EXTENSION extension =
      Security().CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                                   certificate->pCertInfo->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!Security().CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME,
                                      extension->Value.pbData, extension->Value.cbData,
                                      CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) found = test(names->rgAltEntry[i]);
  LocalFree(names);
  return found;
}

// True when the certificate's IP address entries hold this address.
bool NamesAddress(PCCERT_CONTEXT certificate, const std::string& address) {
  return AnyAltName(certificate, [&](const CERT_ALT_NAME_ENTRY& entry) {
    return entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
           entry.IPAddress.cbData == address.size() &&
           std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
  });
}

// True when one of the certificate's DNS name entries names the host; a certificate without
// them names no host, whatever its subject.
bool NamesHost(PCCERT_CONTEXT certificate, const std::string& host) {
  return AnyAltName(certificate, [&](const CERT_ALT_NAME_ENTRY& entry) {
    return entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME &&
           CertificateNameMatches(EncodeUtf8(Text(entry.pwszDNSName)), host);
  });
}

// The basic constraints of a certificate: whether it is a certificate authority, and how many
// authorities it allows below it (none for no limit).
bool IsAuthority(PCCERT_CONTEXT certificate, std::optional<DWORD>& pathLength) {
  const PCERT_EXTENSION extension =
      Security().CertFindExtension(szOID_BASIC_CONSTRAINTS2, certificate->pCertInfo->cExtension,
                                   certificate->pCertInfo->rgExtension);
  CERT_BASIC_CONSTRAINTS2_INFO* constraints = nullptr;
  DWORD size = 0;
  if (extension == nullptr ||
      !Security().CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2,
                                      extension->Value.pbData, extension->Value.cbData,
                                      CRYPT_DECODE_ALLOC_FLAG, nullptr, &constraints, &size)) {
    return false;
  }
  const bool authority = constraints->fCA != FALSE;
  if (constraints->fPathLenConstraint) pathLength = constraints->dwPathLenConstraint;
  LocalFree(constraints);
  return authority;
}

// True when every issuer of the chain is a certificate authority and one of them allows fewer
// authorities below it than the chain holds: broken basic constraints that are a chain too long.
bool ChainTooLong(PCCERT_CHAIN_CONTEXT chain) {
  if (chain->cChain == 0) return false;
  const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
  bool tooLong = false;
  for (DWORD i = 1; i < simple.cElement; ++i) {
    std::optional<DWORD> pathLength;
    if (!IsAuthority(simple.rgpElement[i]->pCertContext, pathLength)) return false;
    // The authorities below this one: all but the server's certificate.
    if (pathLength && i - 1 > *pathLength) tooLong = true;
  }
  return tooLong;
}

std::string_view Bytes(const CRYPT_DATA_BLOB& blob) {
  return {reinterpret_cast<const char*>(blob.pbData), blob.cbData};
}

// Why a certificate of the chain falls below the floor on strength, the server's own first;
// empty when none does. The chain engine takes SHA-1 and short keys, so each element is
// checked here: its key, and its signature unless it is a root that signed itself, which is
// trusted for being in the store rather than for its signature.
std::string ChainWeakness(PCCERT_CHAIN_CONTEXT chain) {
  if (chain->cChain == 0) return {};
  const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
  for (DWORD i = 0; i < simple.cElement; ++i) {
    const CERT_CHAIN_ELEMENT& element = *simple.rgpElement[i];
    const CERT_INFO& info = *element.pCertContext->pCertInfo;
    const std::string who = i == 0 ? "the certificate" : "an issuer's certificate";
    const bool root = i + 1 == simple.cElement &&
                      (element.TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) != 0;
    if (!root) {
      const std::string weak = WeakSignature(info.SignatureAlgorithm.pszObjId,
                                             Bytes(info.SignatureAlgorithm.Parameters));
      if (!weak.empty()) return who + " is signed with " + weak;
    }
    CERT_PUBLIC_KEY_INFO key = info.SubjectPublicKeyInfo;
    const std::string weak =
        WeakKey(key.Algorithm.pszObjId, Bytes(key.Algorithm.Parameters),
                static_cast<unsigned>(Security().CertGetPublicKeyLength(X509_ASN_ENCODING, &key)));
    if (!weak.empty()) return (i == 0 ? "its" : who + "'s") + std::string(" key is ") + weak;
  }
  return {};
}

// The SSL policy's verdict on the chain, names left to the caller and revocation that the
// cache cannot tell no fault; false when it gives none.
bool CheckSslPolicy(PCCERT_CHAIN_CONTEXT chain, CERT_CHAIN_POLICY_STATUS& result) {
  HTTPSPolicyCallbackData extra{};
  extra.cbStruct = sizeof extra;
  extra.dwAuthType = AUTHTYPE_SERVER;
  extra.fdwChecks = kIgnoreNameMismatch | kIgnoreUnknownRevocation;
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &extra;
  result = CERT_CHAIN_POLICY_STATUS{};
  result.cbSize = sizeof result;
  return Security().CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy,
                                                     &result) != FALSE;
}

}  // namespace

std::string ChainErrorText(DWORD errors, bool chainTooLong) {
  const struct {
    DWORD bit;
    const char* words;
  } kErrors[] = {
      {CERT_TRUST_IS_REVOKED, "the certificate has been revoked"},
      {CERT_TRUST_IS_EXPLICIT_DISTRUST, "a certificate of the chain is explicitly distrusted"},
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "a signature in the chain is not valid"},
      {CERT_TRUST_HAS_WEAK_SIGNATURE,
       "a signature in the chain is made with a hash too weak for the system (MD5 or SHA-1)"},
      {CERT_TRUST_IS_CYCLIC, "the chain goes round: a certificate is its own issuer's issuer"},
      {CERT_TRUST_INVALID_BASIC_CONSTRAINTS,
       chainTooLong ? "the chain is longer than an issuer allows (its path length constraint)"
                    : "invalid CA certificate: an issuer in the chain is no certificate "
                      "authority"},
      {CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT,
       "a name of the certificate is one that its issuer's name constraints exclude"},
      {CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT,
       "a name of the certificate lies outside the names that its issuer permits"},
      {CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT,
       "an issuer's name constraint is of a kind that the system cannot check"},
      {CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT,
       "an issuer's name constraints cannot be checked: they say nothing of a kind of name "
       "that the certificate holds"},
      {CERT_TRUST_INVALID_NAME_CONSTRAINTS, "an issuer's name constraints are not valid"},
      {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, "the chain breaks an issuer's policy constraints"},
      {CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY, "the chain holds no issuance policy that is asked for"},
      {CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT,
       "a certificate of the chain has a critical extension that the system cannot check"},
      {CERT_TRUST_INVALID_EXTENSION, "a certificate of the chain has an extension that is not valid"},
      {CERT_TRUST_IS_PARTIAL_CHAIN,
       "unknown issuer: the chain is incomplete, an issuer is missing"},
      {CERT_TRUST_IS_UNTRUSTED_ROOT, "unknown issuer: the chain does not end in a trusted root"},
      {CERT_TRUST_IS_NOT_TIME_VALID, "the certificate has expired or is not yet valid"},
      {CERT_TRUST_IS_NOT_TIME_NESTED,
       "an issuer's time of validity does not hold that of the certificate it issued"},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "the certificate is not for a server"},
      {CERT_TRUST_CTL_IS_NOT_TIME_VALID, "a trust list that the chain relies on has expired"},
      {CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID,
       "a trust list that the chain relies on is not validly signed"},
      {CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE,
       "a trust list that the chain relies on is not for this use"},
      {CERT_TRUST_REVOCATION_STATUS_UNKNOWN, "whether the certificate is revoked is unknown"},
      {CERT_TRUST_IS_OFFLINE_REVOCATION,
       "whether the certificate is revoked cannot be learned: its list is out of reach"},
  };
  for (const auto& error : kErrors) {
    if ((errors & error.bit) != 0) return error.words;
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(errors));
  return std::string("the chain has errors (trust status ") + code + ")";
}

std::optional<ConnectFailure> ServerCertificateProblem(PCCERT_CONTEXT certificate,
                                                       const TlsRequest& request) {
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  // From what the system holds alone: nothing is fetched on the caller's behalf, so an
  // issuer or a revocation list behind a URL that never answers cannot hold the run.
  constexpr DWORD kChainFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL |
                                CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT |
                                CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  const BOOL built =
      Security().CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore,
                                         &chainPara, kChainFlags, nullptr, &chain);
  if (!built) {
    const DWORD error = GetLastError();
    return ConnectFailure(Step::kCertificateUnchecked, ErrorText(error));
  }
  // The names are matched here, on both kinds of entry, since the policy below falls back
  // to the subject's common name.
  const std::string address =
      request.address ? AddressBytes(WideFromUtf8(request.verify)) : "";
  const bool named = request.address ? NamesAddress(certificate, address)
                                     : NamesHost(certificate, request.verify);

  // Any error of the chain refuses it, whatever the policy makes of it; that revocation
  // could not be checked from the cache is no error.
  constexpr DWORD kUnknownRevocation =
      CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  const DWORD chainErrors = chain->TrustStatus.dwErrorStatus & ~kUnknownRevocation;

  CERT_CHAIN_POLICY_STATUS result{};
  const bool checked = CheckSslPolicy(chain, result);
  const std::string weakness = ChainWeakness(chain);
  const bool tooLong = ChainTooLong(chain);
  Security().CertFreeCertificateChain(chain);
  // Below the floor is the reason where the chain engine also finds fault: it may refuse a
  // signature of a hash or a curve that it does not know.
  if (!weakness.empty()) return ConnectFailure(Step::kCertificate, weakness);
  if (chainErrors != 0) {
    return ConnectFailure(Step::kCertificate, ChainErrorText(chainErrors, tooLong));
  }
  if (!checked) return ConnectFailure(Step::kCertificateUnchecked, "");
  if (result.dwError == 0 && !named) result.dwError = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
  if (result.dwError != 0) {
    return ConnectFailure(Step::kCertificate, CertificateError(result.dwError));
  }
  return std::nullopt;
}

}  // namespace korvane::win32
