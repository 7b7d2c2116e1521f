// The texts of the session, the sign-in and set-up entry views and the shell
// panels (German, English).

type Pair = readonly [string, string]
type Tree = { readonly [key: string]: Pair | Tree }
const t = (de: string, en: string): Pair => [de, en]

export const sessionTexts: Tree = {
  signIn: {
    title: t('Anmelden', 'Sign in'),
    description: t('Melden Sie sich mit Ihrem Kalvento-Konto an.', 'Sign in with your Kalvento account.'),
    email: t('E-Mail-Adresse', 'E-mail address'),
    password: t('Passwort', 'Password'),
    code: t('Bestätigungscode', 'Confirmation code'),
    codeHint: t('Den sechsstelligen Code zeigt Ihre Authenticator-App.', 'Your authenticator app shows the six-digit code.'),
    action: t('Anmelden', 'Sign in'),
    forgotten: t('Passwort vergessen?', 'Forgot your password?'),
    demoAccount: t('Melden Sie sich mit dem Demo-Konto {address} an; jedes Passwort wird angenommen.', 'Sign in with the demo account {address}; any password is accepted.'),
    endedIdle: t(
      'Sie wurden nach {minutes} Minuten ohne Aktivität abgemeldet. Bitte melden Sie sich erneut an.',
      'You were signed out after {minutes} minutes without activity. Please sign in again.',
    ),
    ended: t('Ihre Sitzung wurde beendet. Bitte melden Sie sich erneut an.', 'Your session has ended. Please sign in again.'),
    endedRestart: t(
      'Der Server wurde neu gestartet; dabei endeten alle Anmeldungen. Bitte melden Sie sich erneut an.',
      'The server was restarted, which ended every sign-in. Please sign in again.',
    ),
  },
  user: {
    notSignedIn: t('Nicht angemeldet', 'Not signed in'),
    demoInstallation: t('Demo-Installation', 'Demo installation'),
    workstation: t('Arbeitsplatz: {hostname}', 'Workstation: {hostname}'),
    programVersion: t('Version {version}', 'Version {version}'),
    help: t('Hilfe zu Fehlernummern', 'Help with fault numbers'),
    signOutFailed: t('Abmelden fehlgeschlagen', 'Signing out failed'),
    signOutFailedDetail: t('Sie sind weiterhin angemeldet. Bitte versuchen Sie es erneut.', 'You are still signed in. Please try again.'),
  },
  idle: {
    title: t('Sind Sie noch da?', 'Are you still there?'),
    description: t('Nach {minutes} Minuten ohne Eingabe werden Sie zum Schutz der Daten abgemeldet.', 'After {minutes} minutes without input you are signed out to protect the data.'),
    stay: t('Angemeldet bleiben', 'Stay signed in'),
  },
  greeting: {
    welcome: t('Willkommen, {name}', 'Welcome, {name}'),
  },
  shell: {
    demoBannerTitle: t('Demo-Installation', 'Demo installation'),
    demoBanner: t('Diese Installation arbeitet mit Beispieldaten. Bestellungen, Drucke und Wägungen sind nicht echt.', 'This installation works with sample data. Orders, prints and weighings are not real.'),
    testModeBannerTitle: t('Testmodus', 'Test mode'),
    testModeBanner: t(
      'Dokumente werden nicht gedruckt: Druckaufträge und Testdrucke werden nur simuliert und nicht in den Druckprotokollen gezählt.',
      'Documents are not printed: print jobs and test prints are only simulated and not counted in the print logs.',
    ),
    cachePending: t('Daten werden noch geladen', 'Data is still loading'),
    cachePendingDetail: t('Die Partnerdaten sind noch nicht vollständig; die Anzeige kann unvollständig sein.', 'The partner data is not complete yet; what is shown may be incomplete.'),
    connection: {
      title: t('Verbindung zur Partnerplattform gestört', 'Connection to the partner platform failing'),
      sinceMoment: t('seit gerade eben', 'since a moment ago'),
      sinceMinutes: t('seit 1 Minute | seit {count} Minuten', 'for 1 minute | for {count} minutes'),
      sinceHours: t('seit 1 Stunde | seit {count} Stunden', 'for 1 hour | for {count} hours'),
    },
    freshness: {
      off: t('Aus', 'Off'),
      live: t('Live', 'Live'),
      fresh: t('Aktuell', 'Up to date'),
      cold: t('Wird geladen', 'Loading'),
      stale: t('Veraltet', 'Out of date'),
      unknown: t('Stand unbekannt', 'State unknown'),
      offHint: t('Die Partnerdaten werden nicht abgeglichen.', 'The partner data is not synchronised.'),
      liveHint: t('Die Partnerdaten werden bei jedem Aufruf direkt gelesen.', 'The partner data is read directly on every request.'),
      freshHint: t('Alle Partnerdaten sind aktuell.', 'All partner data is up to date.'),
      coldHint: t('Die Partnerdaten werden zum ersten Mal geladen.', 'The partner data is being loaded for the first time.'),
      staleHint: t('Einige Partnerdaten sind veraltet.', 'Some partner data is out of date.'),
      unknownHint: t('Der Stand der Partnerdaten ist nicht bekannt.', 'The state of the partner data is not known.'),
      sources: t('Quellen veraltet', 'Sources out of date'),
      ageJustNow: t('gerade eben', 'just now'),
      ageSeconds: t('vor 1 Sekunde | vor {count} Sekunden', '1 second ago | {count} seconds ago'),
      ageMinutes: t('vor 1 Minute | vor {count} Minuten', '1 minute ago | {count} minutes ago'),
      ageHours: t('vor 1 Stunde | vor {count} Stunden', '1 hour ago | {count} hours ago'),
      refresh: t('Aktualisieren', 'Refresh'),
      backgroundProcesses: t('Hintergrundprozesse', 'Background processes'),
      pageLoading: t('{title} wird geladen', 'Loading {title}'),
      pageRefreshing: t('{title} wird aktualisiert', 'Refreshing {title}'),
      analyticsJob: {
        running: t('Auswertung läuft', 'Analysis running'),
        completed: t('Auswertung abgeschlossen', 'Analysis completed'),
        failed: t('Auswertung fehlgeschlagen', 'Analysis failed'),
        progress: t('{completed} von {total} Tagen', '{completed} of {total} days'),
      },
      refreshing: t('Partnerdaten werden aktualisiert', 'Refreshing the partner data'),
      reservationProgress: t('Reservierungen: {held} von {total}', 'Reservations: {held} of {total}'),
      reservationProgressUnknown: t('Reservierungen werden geladen', 'Loading reservations'),
      noBackgroundProcesses: t('Keine Hintergrundprozesse', 'No background processes'),
      nextAutomatic: t('Nächste automatische Aktualisierung um {hours}:{minutes} Uhr', 'Next automatic refresh at {hours}:{minutes}'),
      cancel: t('Aktualisierung abbrechen', 'Cancel the refresh'),
    },
  },
  serverSync: {
    notRecorded: t('nicht erfasst', 'not recorded'),
    parts: {
      inbox: t('Bestelleingang', 'Order inbox'),
      pharmacy: t('Apotheke', 'Pharmacy'),
      orders: t('Bestellungen', 'Orders'),
      inventory: t('Warenbestand', 'Inventory'),
      prescriptions: t('Rezepte', 'Prescriptions'),
      catalogue: t('Katalog', 'Catalogue'),
      lots: t('Abfüllchargen', 'Filling lots'),
      mailTemplates: t('E-Mail-Vorlagen', 'Mail templates'),
      accountRoster: t('Kontenliste', 'Account roster'),
      other: t('Weitere Daten', 'Other data'),
    },
  },
  dailyPharmacist: {
    label: t('Apotheker/in des Tages', 'Pharmacist of the day'),
    none: t('Noch nicht benannt', 'Not named yet'),
    missingBadge: t('Apotheker/in des Tages fehlt', 'Pharmacist of the day missing'),
    choose: t('Apotheker/in wählen', 'Choose a pharmacist'),
    submit: t('Benennen', 'Nominate'),
    saved: t('Apotheker/in des Tages gespeichert', 'Pharmacist of the day saved'),
  },
  page: {
    notFound: {
      title: t('Seite nicht gefunden', 'Page not found'),
      description: t('Diese Adresse gibt es in Kalvento nicht.', 'This address does not exist in Kalvento.'),
      emptyTitle: t('Nichts gefunden', 'Nothing found'),
      body: t('Unter „{path}“ gibt es keine Seite.', 'There is no page at “{path}”.'),
    },
  },
  printing: {
    processing: t('Druckauftrag wird verarbeitet …', 'Processing the print job …'),
  },
  orders: {
    locks: {
      dialog: {
        heldTitle: t('Bestellung in Bearbeitung', 'Order in use'),
        heldText: t('Die Bestellung {orderNumber} wird gerade an einem anderen Arbeitsplatz bearbeitet.', 'Order {orderNumber} is being worked on at another workstation.'),
        station: t('Station', 'Station'),
        user: t('Benutzer/in', 'User'),
        step: t('Schritt', 'Step'),
        since: t('Seit', 'Since'),
        heldHint: t('Warten Sie, bis die Bearbeitung dort endet, oder geben Sie die Sperre unter „Bestellsperren“ frei.', 'Wait until the work there ends, or release the lock under “Order locks”.'),
        lostTitle: t('Sperre verloren', 'Lock lost'),
        lostText: t('Die Sperre dieser Bestellungen ist abgelaufen: {orderNumbers}. Bitte öffnen Sie sie erneut.', 'The lock of these orders has run out: {orderNumbers}. Please open them again.'),
        close: t('Schließen', 'Close'),
      },
    },
  },
  serverAdmin: {
    quit: {
      title: t('Server beenden?', 'Quit the server?'),
      description: t('Solange der Server beendet ist, können die Arbeitsplätze nicht arbeiten.', 'While the server is stopped, the workstations cannot work.'),
      online: t('Verbundene Arbeitsplätze:', 'Connected workstations:'),
      none: t('Kein Arbeitsplatz ist verbunden.', 'No workstation is connected.'),
      unknown: t('Ob Arbeitsplätze verbunden sind, ist nicht bekannt.', 'It is not known whether workstations are connected.'),
      cancel: t('Abbrechen', 'Cancel'),
      confirm: t('Server beenden', 'Quit the server'),
    },
  },
}
