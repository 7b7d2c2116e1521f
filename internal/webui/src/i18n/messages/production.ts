// The texts of the production floor: the balance panel, the card station
// flow, the release dialogs, the drawing pad and the protocols view
// (German, English).

type Pair = readonly [string, string]
type Tree = { readonly [key: string]: Pair | Tree }
const t = (de: string, en: string): Pair => [de, en]

export const productionTexts: Tree = {
  scale: {
    title: t('Waage', 'Balance'),
    unit: t('g', 'g'),
    unavailable: t('Keine Waage eingerichtet.', 'No balance is set up.'),
    manualEntry: t('Gewichte können von Hand eingetragen werden.', 'Weights can be entered by hand.'),
    simulated: t('Simuliert', 'Simulated'),
    stability: t('Stabilität', 'Stability'),
    accept: t('Messwert übernehmen', 'Accept the reading'),
    tare: t('Tarieren', 'Tare'),
    zero: t('Nullstellen', 'Zero'),
    autoTareFailed: t('Automatisches Tarieren fehlgeschlagen', 'Automatic tare failed'),
    autoTareHint: t('Bitte die Waage von Hand tarieren.', 'Please tare the balance by hand.'),
    tone: {
      ready: t('Bereit', 'Ready'),
      settling: t('Beruhigt sich', 'Settling'),
      fault: t('Störung', 'Fault'),
    },
    advice: {
      'pan-empty': t('Die Waagschale ist leer.', 'The pan is empty.'),
      'no-empty-pan-seen': t(
        'Bitte zuerst die leere Waagschale auflegen.',
        'Please show the empty pan first.',
      ),
      'same-as-previous': t(
        'Der Messwert gleicht dem vorigen. Bitte neu auflegen.',
        'The reading equals the previous one. Please place the item again.',
      ),
      ready: t('Der Messwert ist stabil.', 'The reading is stable.'),
      'below-tare': t('Das Gewicht liegt unter der Tara.', 'The weight is below the tare.'),
      'device-error': t('Die Waage meldet einen Fehler.', 'The balance reports an error.'),
      'timed-out': t('Die Waage hat nicht rechtzeitig geantwortet.', 'The balance did not answer in time.'),
      settling: t('Der Messwert beruhigt sich …', 'The reading is settling …'),
    },
  },
  batchProduction: {
    qes: {
      signed: t(
        '{count} Charge(n) mit der Signaturkarte freigegeben.',
        '{count} batch(es) released with the signature card.',
      ),
      cardUnreadable: t(
        'Der Name auf der Signaturkarte kann nicht gelesen werden.',
        'The name on the signature card cannot be read.',
      ),
    },
  },
  signature: {
    cardUnavailable: t('Die Signaturkarte ist nicht bereit.', 'The signature card is not ready.'),
    drawingUnavailable: t(
      'Die Unterschrift kann hier nicht gezeichnet werden. Bitte ein anderes Verfahren wählen.',
      'The signature cannot be drawn here. Please choose another method.',
    ),
    clear: t('Unterschrift löschen', 'Clear the signature'),
    pad: t('Unterschriftenfeld', 'Signature pad'),
    fallbackConfirm: t(
      'Ich gebe ohne Signaturkarte mit meinem Passwort frei.',
      'I release with my password instead of the signature card.',
    ),
  },
  protocols: {
    release: {
      open: t('Freigeben ({count})', 'Release ({count})'),
      title: t('Protokolle freigeben', 'Release protocols'),
      submit: t('Freigeben', 'Release'),
      confirm: t(
        '{count} Protokoll(e) mit „{method}“ freigeben.',
        'Release {count} protocol(s) with “{method}”.',
      ),
      selected: t('{count} ausgewählt', '{count} selected'),
      stationSimulated: t(
        'Die Signaturkarte ist nur simuliert und kann nicht freigeben.',
        'The signature card is only simulated and cannot release.',
      ),
      pinNote: t('Die PIN wird am Kartenleser eingegeben.', 'The PIN is typed at the card reader.'),
      stationSigned: t(
        '{count} Protokoll(e) mit der Signaturkarte freigegeben.',
        '{count} protocol(s) released with the signature card.',
      ),
      stationProgress: t('Unterschreibe {current} …', 'Signing {current} …'),
      summaryAll: t('{signed} von {total} Protokoll(en) freigegeben.', '{signed} of {total} protocol(s) released.'),
      summarySome: t(
        'Nur {signed} von {total} Protokoll(en) freigegeben.',
        'Only {signed} of {total} protocol(s) released.',
      ),
    },
    batchRelease: {
      title: t('Chargen freigeben', 'Release batches'),
      demo: t(
        'In der Demonstration können keine Chargen freigegeben werden.',
        'Batches cannot be released in a demonstration.',
      ),
      confirm: t('{count} Charge(n) mit „{method}“ freigeben.', 'Release {count} batch(es) with “{method}”.'),
      stationSimulated: t(
        'Die Signaturkarte ist nur simuliert; Chargen können so nicht freigegeben werden.',
        'The signature card is only simulated; batches cannot be released with it.',
      ),
      stationProgress: t('Unterschreibe Charge {current} …', 'Signing batch {current} …'),
      summaryAll: t('{signed} von {total} Charge(n) freigegeben.', '{signed} of {total} batch(es) released.'),
      summarySome: t(
        'Nur {signed} von {total} Charge(n) freigegeben.',
        'Only {signed} of {total} batch(es) released.',
      ),
    },
    chain: {
      title: t('Protokollkette', 'Protocol chain'),
      description: t(
        'Prüft, ob die Kette der Protokolle lückenlos und unverändert ist.',
        'Checks that the chain of protocols is complete and unchanged.',
      ),
      check: t('Kette prüfen', 'Check the chain'),
      checking: t('Prüfe …', 'Checking …'),
      intactTitle: t('Kette intakt', 'Chain intact'),
      intact: t('Die Protokollkette ist intakt.', 'The protocol chain is intact.'),
      intactWithHead: t(
        '{count} Protokolle geprüft, Kopf {head}.',
        '{count} protocols checked, head {head}.',
      ),
      brokenTitle: t('Kette unterbrochen', 'Chain broken'),
      broken: t('Die Kette ist bei Eintrag {brokenAt} unterbrochen.', 'The chain is broken at entry {brokenAt}.'),
      unknownTitle: t('Prüfung nicht möglich', 'Check not possible'),
      unknown: t('Die Kette konnte nicht geprüft werden.', 'The chain could not be checked.'),
    },
  },
}
