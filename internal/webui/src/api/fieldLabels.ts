// The catalogue key of the form label for each field name that server
// faults use; a name without a row is shown as it is.

const setup = (name: string) => `setup.field.${name}`
const pharmacy = (name: string) => `settings.pharmacyField.${name}`
const field = (name: string) => `fields.${name}`

const rows: Array<[string, string]> = [
  // set-up form
  ['database.driver', setup('databaseDriver')],
  ['database.dsn', setup('databaseDsn')],
  ['database.host', setup('databaseHost')],
  ['database.user', setup('databaseUser')],
  ['database.password', setup('databasePassword')],
  ['database.name', setup('databaseName')],
  ['driver', setup('databaseDriver')],
  ['dsn', setup('databaseDsn')],
  ['partner.apiKey', setup('partnerApiKey')],
  ['partner.interim.host', setup('partnerHost')],
  ['partner.interim.email', setup('partnerEmail')],
  ['partner.interim.password', setup('partnerPassword')],
  ['pharmacy.name', setup('pharmacyName')],
  ['pharmacy.street', setup('pharmacyStreet')],
  ['pharmacy.postalCode', setup('pharmacyPostalCode')],
  ['pharmacy.city', setup('pharmacyCity')],
  ['pharmacy.licenseNumber', setup('pharmacyLicenseNumber')],
  ['pharmacy.responsiblePharmacist', setup('pharmacyResponsiblePharmacist')],
  ['devices.printer', setup('devicePrinter')],
  ['devices.scale', setup('deviceScale')],
  ['devices.scaleDialect', setup('deviceScaleDialect')],
  ['devices.scaleBaud', setup('deviceScaleBaud')],
  ['devices.cardReader', setup('deviceCardReader')],
  ['account.baseUrl', setup('accountBaseUrl')],
  ['account.instanceId', setup('accountInstanceId')],
  ['account.instanceSecret', setup('accountInstanceSecret')],
  // installation and sign-in forms
  ['listenAddr', field('listenAddr')],
  ['origin', field('origin')],
  ['schemaOwner.user', field('schemaOwnerUser')],
  ['schemaOwner.password', field('schemaOwnerPassword')],
  ['credentials.email', field('email')],
  ['credentials.password', field('password')],
  ['credentials.code', field('code')],
  ['password', field('password')],
  // the console's set-up, security and shared settings
  ['preset', 'serverManagement.preset.title'],
  ['currentPassword', 'serverAdmin.currentPassword'],
  ['idleTimeoutMinutes', 'sessionPolicy.label'],
  ['idleTimeoutSeconds', 'sessionPolicy.label'],
  ['cannabis.haNumber', 'settings.haNumber'],
  ['cannabis.responsiblePharmacist', 'settings.responsiblePharmacist'],
  ['cannabis.weighTolerancePercent', 'settings.weighTolerance'],
  ['cannabis.defaultPackmittel', 'settings.defaultPackaging'],
  ['cannabis.packmittelOptions', 'settings.packagingOptions'],
  ['cannabis.bovedaOptions', 'settings.bovedaOptions'],
  ['watermark.text', 'settings.watermarkText'],
  ['privacy.labelPayloadRetentionDays', 'settings.payloadRetention'],
  ['privacy.labelMarkerRetentionDays', 'settings.markerRetention'],
  ['tables.defaultPageSize', 'settings.tablePageSize'],
  ['dataRefresh.intervalMinutes', 'settings.dataRefreshInterval'],
  // pharmacy master data and settings
  ['pharmacy.officialName', pharmacy('officialName')],
  ['pharmacy.zip', pharmacy('zip')],
  ['pharmacy.phone', pharmacy('phone')],
  ['pharmacy.email', pharmacy('email')],
  ['pharmacy.logoText', pharmacy('logoText')],
  ['pharmacy.logoUrl', pharmacy('logoUrl')],
  ['dataRefresh.intervalMinutes', field('refreshInterval')],
  ['id', field('id')],
  ['stationId', field('station')],
  ['station', field('station')],
  ['label', 'settings.stationName'],
  ['room', field('room')],
  ['printer', field('printer')],
  ['paper', field('paper')],
  ['scale', field('scale')],
  ['orientation', field('orientation')],
  // batch production and signatures
  ...[
    'productName', 'productKind', 'kind', 'sourceBatch', 'fillWeightMg', 'packageCount',
    'applicationRoute', 'producedAt', 'fillWeightGrams', 'totalGrams', 'method',
    'signatureImage', 'signedBy', 'signedAt', 'ticket', 'payload',
  ].map((n): [string, string] => [n, field(n)]),
  // stations and orders
  ...[
    'measuredGrams', 'operator', 'proposeBatch', 'pin', 'statuses', 'mailDefaults', 'preset',
    'orderNumbers', 'maxAgeDays', 'status', 'prescription', 'prescriptionId',
    'prescriptionIds', 'payment', 'positions', 'position', 'batchNumbers', 'serviceLevel', 'wait',
  ].map((n): [string, string] => [n, field(n)]),
  ['completionStatuses', 'workflow.completionTitle'],
  ['orderNumber', 'orders.column.orderNumber'],
  ['prescriptionNumber', 'orders.prescriptions.columns.number'],
  ['minAgeDays', 'orders.inbox.filter.minAgeDays'],
  // inventory
  ...[
    'name', 'key', 'ekPricePerGram', 'pricePerGram', 'quantityGrams', 'reduceGrams', 'reasonId',
    'availability', 'availableMin', 'availableMax', 'shopStatus', 'orderStatusMissing',
    'ekPriceMin', 'ekPriceMax', 'priceMin', 'priceMax', 'soonDays', 'expiringOnly', 'extracts',
    'pzn', 'onlineOnly', 'fingerprint',
  ].map((n): [string, string] => [n, field(n)]),
  ['stockTotalMin', 'inventory.column.stock'],
  ['stockTotalMax', 'inventory.column.stock'],
  // measurements and printing
  ...[
    'value', 'source', 'stability', 'copies', 'document', 'entryId', 'itemIndex', 'channel',
    'stations', 'documents',
  ].map((n): [string, string] => [n, field(n)]),
  ['docType', field('document')],
  ['doctype', field('document')],
  // lists and time
  ['page', field('page')],
  ['size', 'table.rowsPerPage'],
  ['limit', 'table.rowsPerPage'],
  ['sort', field('sort')],
  ['order', 'fields.sortDirection'],
  ...['after', 'hours', 'window', 'day', 'dayKey', 'dayKeys', 'date'].map(
    (n): [string, string] => [n, field(n)],
  ),
  // accounts
  ...['accountId', 'displayName', 'newPassword', 'language'].map(
    (n): [string, string] => [n, field(n)],
  ),
]

export const FIELD_LABEL_KEYS: ReadonlyMap<string, string> = new Map(rows)
