// Campaigns and their reports. Preview mode has no campaigns to act on.

import type { JsonObject } from '../types';
import { read, sampleCollection, write } from '../preview';

const campaigns = () => sampleCollection('campaigns');

function setStatus(campaignId: number, status: string, extra: JsonObject = {}) {
  return campaigns().save(campaignId, { status, ...extra });
}

export const listCampaigns = (query: JsonObject) =>
  read<JsonObject[]>('list_campaigns', { query }, () =>
    campaigns()
      .list()
      .filter((c) => !query.status || c.status === query.status),
  );

export const getCampaignDetails = (campaignId: number) =>
  read<JsonObject>('get_campaign_details', { campaignId }, () => ({ campaign: campaigns().get(campaignId), recipients: [] }));

export const createCampaign = (input: JsonObject) =>
  write<JsonObject>('create_campaign', { input }, () => campaigns().save(null, { ...input, status: 'draft' }));

export const startCampaign = (campaignId: number) =>
  write<JsonObject>('start_campaign', { campaignId }, () => setStatus(campaignId, 'running'));

export const pauseCampaign = (campaignId: number) =>
  write<JsonObject>('pause_campaign', { campaignId }, () => setStatus(campaignId, 'paused'));

export const resumeCampaign = (campaignId: number) =>
  write<JsonObject>('resume_campaign', { campaignId }, () => setStatus(campaignId, 'queued'));

export const cancelCampaign = (campaignId: number) =>
  write<JsonObject>('cancel_campaign', { campaignId }, () => setStatus(campaignId, 'cancelled'));

export const deleteCampaign = (campaignId: number) =>
  write<null>('delete_campaign', { campaignId }, () => {
    campaigns().remove(campaignId);
    return null;
  });

export const duplicateCampaign = (campaignId: number) =>
  write<JsonObject>('duplicate_campaign', { campaignId }, () => {
    const { id: _id, ...rest } = campaigns().get(campaignId);
    return campaigns().save(null, { ...rest, status: 'draft' });
  });

export const scheduleCampaign = (campaignId: number, scheduledAt: string) =>
  write<JsonObject>('schedule_campaign', { campaignId, scheduledAt }, () =>
    setStatus(campaignId, 'scheduled', { scheduledAt }),
  );

export const rescheduleCampaign = (campaignId: number, scheduledAt: string) =>
  write<JsonObject>('reschedule_campaign', { campaignId, scheduledAt }, () =>
    setStatus(campaignId, 'scheduled', { scheduledAt }),
  );

export const chooseCampaignAttachments = () => read<string[]>('choose_campaign_attachments', {}, () => []);

export const chooseCampaignAudienceFile = () => read<string | null>('choose_campaign_audience_file', {}, () => null);

export const parseCampaignUsernames = (path: string) => read<string[]>('parse_campaign_usernames', { path }, () => []);

// ---- reports ----

export const listCampaignReports = (query: JsonObject) =>
  read<JsonObject>('list_campaign_reports', { query }, () => ({
    overview: {},
    items: [],
    total: 0,
    page: Number(query.page ?? 1),
    pageSize: Number(query.pageSize ?? 50),
    pageCount: 0,
  }));

export const chooseCampaignReportFile = () => read<string | null>('choose_campaign_report_file', {}, () => null);

export const exportCampaignReport = (campaignId: number, path: string) =>
  read<number>('export_campaign_report', { campaignId, path }, () => 0);

export const chooseReportExportFile = (campaignName: string, format: string) =>
  read<string | null>('choose_report_export_file', { campaignName, format }, () => null);

export const exportCampaignReportFormat = (campaignId: number, path: string, format: string) =>
  read<JsonObject>('export_campaign_report_format', { campaignId, path, format }, () => ({
    path,
    format,
    recipientCount: 0,
  }));
