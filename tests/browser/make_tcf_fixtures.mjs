// Writes consent strings made by the IAB's own encoder (@iabtcf/core),
// with what that library decodes from them, as fixtures for the server's
// decoder: node tests/browser/make_tcf_fixtures.mjs > tests/unit/privacy/tcf_fixtures.json
import { GVL, PurposeRestriction, RestrictionType, TCModel, TCString } from '@iabtcf/core';

const purposes = {};
for (let id = 1; id <= 10; id++) purposes[id] = { id, name: 'purpose ' + id, description: '', descriptionLegal: '' };
const vendorIds = [5, 28, 755, 1000, ...Array.from({ length: 300 }, (_, i) => 2 + i * 2)];
const vendors = {};
for (const id of vendorIds) {
  vendors[id] = {
    id, name: 'vendor ' + id, purposes: [1, 2, 3, 4], legIntPurposes: [7], flexiblePurposes: [2],
    specialPurposes: [], features: [], specialFeatures: [], policyUrl: 'https://vendor.test/' + id,
  };
}
const gvlJson = {
  gvlSpecificationVersion: 2, vendorListVersion: 150, tcfPolicyVersion: 4, lastUpdated: '2026-11-01T00:00:00Z',
  purposes, specialPurposes: {}, features: {}, specialFeatures: {}, stacks: {}, vendors,
};

function model(change) {
  const m = new TCModel(new GVL(gvlJson));
  m.cmpId = 31;
  m.cmpVersion = 7;
  m.consentScreen = 2;
  m.consentLanguage = 'FR';
  m.publisherCountryCode = 'DE';
  m.isServiceSpecific = true;
  m.created = new Date(Date.UTC(2026, 10, 2, 10, 30, 0));
  m.lastUpdated = new Date(Date.UTC(2026, 10, 3, 8, 0, 0));
  change(m);
  return m;
}

const cases = [
  ['storage and vendors consented, bit field', (m) => {
    m.purposeConsents.set([1, 2, 3, 4]);
    m.vendorConsents.set([5, 28, 755]);
  }],
  ['no storage consent, vendor consented', (m) => {
    m.purposeConsents.set([2, 3]);
    m.vendorConsents.set([755]);
  }],
  ['storage consented, many vendors in ranges', (m) => {
    m.purposeConsents.set([1, 2]);
    m.vendorConsents.set(vendorIds.filter((id) => id !== 755));
    m.vendorLegitimateInterests.set([28, 1000]);
  }],
  ['publisher restrictions and legitimate interests', (m) => {
    m.purposeConsents.set([1]);
    m.purposeLegitimateInterests.set([7]);
    m.vendorConsents.set([5, 755]);
    m.publisherRestrictions.add(28, new PurposeRestriction(2, RestrictionType.REQUIRE_CONSENT));
    m.publisherRestrictions.add(5, new PurposeRestriction(3, RestrictionType.NOT_ALLOWED));
  }],
  ['purpose one not disclosed', (m) => {
    m.purposeOneTreatment = true;
    m.purposeConsents.set([2]);
    m.vendorConsents.set([755]);
  }],
  ['global scope with a disclosed vendors segment', (m) => {
    m.isServiceSpecific = false;
    m.purposeConsents.set([1, 3]);
    m.vendorConsents.set([755, 1000]);
  }],
];

const out = cases.map(([name, change]) => {
  const text = TCString.encode(model(change));
  const d = TCString.decode(text);
  return {
    name, text,
    cmp_id: d.cmpId, cmp_version: d.cmpVersion, consent_screen: d.consentScreen,
    consent_language: d.consentLanguage.toUpperCase(), vendor_list_version: d.vendorListVersion,
    policy_version: d.policyVersion, publisher_cc: d.publisherCountryCode,
    created_ds: Math.round(d.created.getTime() / 100), service_specific: d.isServiceSpecific,
    purpose_one_treatment: d.purposeOneTreatment,
    purposes: [...d.purposeConsents.values()].filter((id) => d.purposeConsents.has(id)),
    purposes_legitimate: [...d.purposeLegitimateInterests.values()],
    vendors: [...d.vendorConsents.values()], vendors_legitimate: [...d.vendorLegitimateInterests.values()],
  };
});
process.stdout.write(JSON.stringify(out, null, 1) + '\n');
