// The contact check: one run over every stored contact, its three figures and the contacts that need
// attention with a pill per problem.

import { useState } from 'react';
import { validateContacts } from '../../api';
import { Icon } from '../../components/Icon';
import { LoaderCircle, ShieldCheck } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatCount, issueKey } from '../contacts/contacts';
import { CardHead, Stat, ToolHeading } from '../contacts/DirectoryParts';
import '../contacts/directory.css';

export interface ValidationReport {
  checked: number;
  valid: number;
  invalid: number;
  items: { contactId: number; displayName: string; issueCodes: string[] }[];
  truncated: boolean;
}

export function ValidationPage() {
  const { t, locale } = useI18n();
  const [report, setReport] = useState<ValidationReport | null>(null);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);

  const start = async () => {
    setBusy(true);
    setFailed(false);
    try {
      setReport((await validateContacts()) as unknown as ValidationReport);
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="directory-page validation-page">
      <ToolHeading title={t('module.contactValidationTitle')} text={t('validation.description')} />

      <section className="panel directory-file">
        <CardHead title={t('validation.checkTitle')} text={t('validation.checkDescription')} />
        <button type="button" className="button primary" disabled={busy} onClick={() => void start()}>
          {busy ? <Icon node={LoaderCircle} size={16} className="spin" /> : <Icon node={ShieldCheck} size={16} />}
          {t(busy ? 'validation.checking' : 'validation.start')}
        </button>
      </section>

      {failed ? (
        <p className="directory-error" role="alert" data-testid="validation-failed">
          {t('validation.failed')}
        </p>
      ) : null}

      {report ? (
        <>
          <div className="directory-stats" data-testid="validation-figures">
            <Stat label={t('validation.checked')} value={formatCount(locale, report.checked)} />
            <Stat label={t('validation.valid')} value={formatCount(locale, report.valid)} />
            <Stat label={t('validation.invalid')} value={formatCount(locale, report.invalid)} />
          </div>
          <section className="panel directory-section" data-testid="validation-results">
            <CardHead title={t('validation.results')} text={t(report.invalid !== 0 ? 'validation.resultsDescription' : 'validation.allValid')} />
            {report.items.length > 0 ? (
              <div className="table-region">
                <table>
                  <thead>
                    <tr>
                      <th>{t('contacts.contact')}</th>
                      <th>{t('validation.issues')}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {report.items.map((item) => (
                      <tr key={item.contactId} data-testid="validation-row">
                        <td>{item.displayName || t('contacts.unnamed')}</td>
                        <td>
                          {item.issueCodes.map((code) => (
                            <span key={code} className="pill issue-pill">
                              {t(issueKey(code))}
                            </span>
                          ))}
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            ) : null}
          </section>
        </>
      ) : null}
    </div>
  );
}
